// JPEG pictures: decoded with libjpeg into a 24-bit device-independent
// bitmap and drawn like a bitmap; saved as the JPEG bytes they were read from.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vcl/graphics.h"

class TJPEGImage : public TGraphic {
public:
    static const TGraphicClassInfo GraphicClassInfo;
    TJPEGImage();
    ~TJPEGImage() override;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;
    const char* ClassName() const override { return "TJPEGImage"; }
    TGraphicClass GraphicClass() const override { return &GraphicClassInfo; }

    // From a JPEG image: a copy; from nothing: empty; anything else: the
    // source's AssignTo.
    void Assign(TPersistent* source) override;
    // A stretched copy of the decoded pixels into the rectangle.
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int GetHeight() override;
    int GetWidth() override;
    // The size is that of the JPEG data: setting it changes nothing.
    void SetHeight(int value) override;
    void SetWidth(int value) override;
    // Reads the rest of the stream as one JPEG image and decodes it. Data
    // that does not decode raises EInvalidGraphic "JPEG error: <reason>" and
    // leaves the image as it was.
    void LoadFromStream(TStream& stream) override;
    // Writes the JPEG bytes that were loaded; nothing when empty.
    void SaveToStream(TStream& stream) override;
    // The clipboard form is a bitmap; a JPEG image cannot be read from it.
    void LoadFromClipboardFormat(WORD format, HGDIOBJ data, HPALETTE palette) override;
    void SaveToClipboardFormat(WORD& format, HGDIOBJ& data, HPALETTE& palette) override;

    const std::vector<std::uint8_t>& Data() const { return data_; }

protected:
    // Into a TBitmap: the bitmap becomes 24 bits, the image's size, and
    // shows the image. Anything else: the framework's refusal.
    void AssignTo(TPersistent* dest) override;

private:
    std::vector<std::uint8_t> data_;    // the JPEG stream as loaded
    std::vector<std::uint8_t> pixels_;  // 24-bit rows, bottom-up
    BITMAPINFO info_{};
};

// The JPEG image class. The file format registry asks for it through a weak
// reference, so a program that never names TJPEGImage is linked without
// this unit and without libjpeg, and knows no JPEG format.
const TGraphicClassInfo* JpegGraphicClass();
