// The picture framework: colours, rectangles, the canvas and the abstract
// graphic every picture format derives from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A class reference of a graphic class: its name, its constructor, and the
// test whether an object is an instance of the class or of one derived from it.
struct TGraphicClassInfo {
    const char* Name;
    TGraphic* (*Create)();
    bool (*IsInstance)(const TObject* object);
};
using TGraphicClass = const TGraphicClassInfo*;

// The class reference of graphic class T.
template <class T>
constexpr TGraphicClassInfo GraphicClassOf(const char* name)
{
    return TGraphicClassInfo{name, []() -> TGraphic* { return new T; },
                             [](const TObject* object) { return dynamic_cast<const T*>(object) != nullptr; }};
}

// Draws on a device context it does not own.
class TCanvas : public TPersistent {
public:
    const char* ClassName() const override { return "TCanvas"; }

    HDC Handle() const { return handle_; }
    virtual void SetHandle(HDC handle) { handle_ = handle; }

    // Draws the graphic at its own size with its top-left corner at (x, y).
    virtual void Draw(int x, int y, TGraphic* graphic);
    // Draws the graphic stretched into the rectangle.
    virtual void StretchDraw(const TRect& rect, TGraphic* graphic);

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

// A bitmap: a device-independent section of its pixel format, selected into
// a memory context that its canvas draws on. An empty bitmap (0 x 0) has no
// handle. Pixels that a new size or format adds are white.
class TBitmap : public TGraphic {
public:
    static const TGraphicClassInfo GraphicClassInfo;
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    const char* ClassName() const override { return "TBitmap"; }
    TGraphicClass GraphicClass() const override { return &GraphicClassInfo; }

    // From a bitmap: a copy of its pixels, format and transparency; from
    // nothing: empty; anything else: the source's AssignTo.
    void Assign(TPersistent* source) override;
    // A stretched copy into the rectangle; with Transparent set, pixels of
    // TransparentColor leave the canvas as it was.
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int GetHeight() override;
    int GetWidth() override;
    void SetHeight(int value) override;
    void SetWidth(int value) override;
    void SetSize(int width, int height);
    // Bitmap files (BMP): uncompressed 1, 4, 8, 24 and 32 bits per pixel.
    // Anything else raises EInvalidGraphic "Bitmap image is not valid".
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    // CF_BITMAP only: the data is a bitmap handle. Loading copies the bitmap
    // (the clipboard keeps its own); saving hands out a copy the caller owns.
    void LoadFromClipboardFormat(WORD format, HGDIOBJ data, HPALETTE palette) override;
    void SaveToClipboardFormat(WORD& format, HGDIOBJ& data, HPALETTE& palette) override;

    // The bitmap, made at the pixel format when first asked for; null while
    // the bitmap is empty. The TBitmap keeps owning it.
    HBITMAP Handle();
    // Takes over the bitmap (null empties); its size and bits per pixel
    // become those of the TBitmap. EInvalidGraphic for a handle that is no bitmap.
    void SetHandle(HBITMAP handle);
    TPixelFormat PixelFormat() const;
    // pf1bit, pf4bit, pf8bit, pf24bit, pf32bit and pfDevice (32 bits); the
    // pixels are converted, to the nearest colour of the new colour table
    // for the formats of 8 bits and fewer. Others raise EInvalidGraphic.
    void SetPixelFormat(TPixelFormat value);
    // The colour that Transparent leaves out. Until set (clDefault) it is
    // the colour of the bottom-left pixel.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor value);
    // Draws on the bitmap; valid as long as the TBitmap.
    TCanvas* Canvas();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A registered picture file format.
struct TFileFormat {
    std::string Extension;  // without the dot, as registered
    std::string Description;
    TGraphicClass GraphicClass;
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
    // null empties the picture. Should the copy fail, the picture keeps
    // what it held.
    void SetGraphic(TGraphic* graphic);
    int Width() const;
    int Height() const;

    // From nothing: empty; from a picture or a graphic: a copy of its graphic;
    // anything else: the source's AssignTo.
    void Assign(TPersistent* source) override;
    // Loads by the file's extension among the registered formats; an unknown
    // one raises EInvalidGraphic "Unknown picture file extension (.ext)".
    void LoadFromFile(const std::string& fileName);
    // Saves the graphic held in its own format; nothing when empty.
    void SaveToFile(const std::string& fileName);

    // A later registration of the same extension replaces the earlier one.
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   TGraphicClass graphicClass);
    static void UnregisterGraphicClass(TGraphicClass graphicClass);
    // The class registered for an extension (with or without its dot, any case); null when none is.
    static TGraphicClass FileFormatClass(const std::string& extension);
    // Every registered format in registration order (for file dialogs).
    static std::vector<TFileFormat> FileFormats();

    std::function<void(TPicture*)> OnChange;

protected:
    // When the graphic held is an instance of the target's class, the target
    // is assigned from it; otherwise "Cannot assign a TPicture to a ...".
    void AssignTo(TPersistent* dest) override;

private:
    void Changed();
    std::unique_ptr<TGraphic> graphic_;
};
