// The picture framework: colours, rectangles, the canvas and the abstract
// graphic every picture format derives from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/vcl/classes.h"

// A colour: RGB with red in the low byte, or a system colour (top bit set,
// low byte the system colour index) that ColorToRGB resolves.
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clMenuHighlight = clSystemColor | 29;

// A plain RGB value for any colour, system colours resolved.
COLORREF ColorToRGB(TColor color);

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

inline TRect Rect(int left, int top, int right, int bottom)
{
    return TRect{left, top, right, bottom};
}

// Pixel formats of a bitmap.
enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

class TGraphic;

// A class reference of a graphic class: its name and its constructor.
struct TGraphicClassInfo {
    const char* Name;
    TGraphic* (*Create)();
};
using TGraphicClass = const TGraphicClassInfo*;

// Draws on a device context it does not own.
class TCanvas : public TPersistent {
public:
    const char* ClassName() const override { return "TCanvas"; }

    HDC Handle() const { return handle_; }
    virtual void SetHandle(HDC handle) { handle_ = handle; }

    // Draws the graphic at its own size with its top-left corner at (x, y).
    void Draw(int x, int y, TGraphic* graphic);
    // Draws the graphic stretched into the rectangle.
    void StretchDraw(const TRect& rect, TGraphic* graphic);

private:
    HDC handle_ = nullptr;
};

// The base of every picture format. A format overrides the operations it has.
class TGraphic : public TPersistent {
public:
    const char* ClassName() const override { return "TGraphic"; }
    // The class of this graphic, through which a picture makes another of it.
    virtual TGraphicClass GraphicClass() const = 0;

    virtual void Draw(TCanvas* canvas, const TRect& rect) = 0;
    virtual bool GetEmpty() = 0;
    virtual int GetHeight() = 0;
    virtual int GetWidth() = 0;
    virtual void SetHeight(int value) = 0;
    virtual void SetWidth(int value) = 0;
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void SetPalette(HPALETTE) {}
    virtual bool GetTransparent() { return transparent_; }
    virtual void SetTransparent(bool value);

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // Opens the file and loads it; EFOpenError when it cannot be opened.
    virtual void LoadFromFile(const std::string& fileName);
    // Writes the file through a temporary file that replaces it only once the
    // whole picture was written; EFCreateError when it cannot be created.
    virtual void SaveToFile(const std::string& fileName);
    virtual void LoadFromClipboardFormat(WORD format, HGDIOBJ data, HPALETTE palette) = 0;
    virtual void SaveToClipboardFormat(WORD& format, HGDIOBJ& data, HPALETTE& palette) = 0;

    bool Empty() { return GetEmpty(); }
    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }

    // Raised by Changed, for the picture that shows the graphic.
    std::function<void(TGraphic*)> OnChange;
    virtual void Changed();

private:
    bool transparent_ = false;
};

// The clipboard format of a plain bitmap.
inline constexpr WORD CF_BITMAP = 2;

// A bitmap: a device-independent section of its pixel format with a canvas
// that draws on it.
class TBitmap : public TGraphic {
public:
    static const TGraphicClassInfo GraphicClassInfo;
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    const char* ClassName() const override { return "TBitmap"; }
    TGraphicClass GraphicClass() const override { return &GraphicClassInfo; }

    void Assign(TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int GetHeight() override;
    int GetWidth() override;
    void SetHeight(int value) override;
    void SetWidth(int value) override;
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE palette) override;
    // Bitmap files (BMP).
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromClipboardFormat(WORD format, HGDIOBJ data, HPALETTE palette) override;
    void SaveToClipboardFormat(WORD& format, HGDIOBJ& data, HPALETTE& palette) override;

    // The bitmap; made when first asked for. The bitmap keeps owning it.
    HBITMAP Handle();
    // Takes over the bitmap.
    void SetHandle(HBITMAP handle);
    TPixelFormat PixelFormat() const;
    void SetPixelFormat(TPixelFormat value);
    TColor TransparentColor() const;
    void SetTransparentColor(TColor value);
    TCanvas* Canvas();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Holds one graphic of any registered class, and copies graphics in and out
// by the framework's assignment rules.
class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;
    const char* ClassName() const override { return "TPicture"; }

    TGraphic* Graphic() const { return graphic_.get(); }
    // Holds a new graphic of the same class, assigned from the given one;
    // null empties the picture.
    void SetGraphic(TGraphic* graphic);
    int Width() const;
    int Height() const;

    // From nothing: empty; from a picture or a graphic: a copy of its graphic;
    // anything else: the source's AssignTo.
    void Assign(TPersistent* source) override;
    // Loads by the file's extension among the registered formats.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   TGraphicClass graphicClass);
    static void UnregisterGraphicClass(TGraphicClass graphicClass);
    // The class registered for an extension (without its dot, any case); null when none is.
    static TGraphicClass FileFormatClass(const std::string& extension);

    std::function<void(TPicture*)> OnChange;

protected:
    // When the graphic held is of the target's class, the target is assigned
    // from it; otherwise "Cannot assign a TPicture to a ...".
    void AssignTo(TPersistent* dest) override;

private:
    void Changed();
    std::unique_ptr<TGraphic> graphic_;
};
