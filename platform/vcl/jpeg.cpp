/*
 * Decodes JPEG data with libjpeg into bottom-up BGR rows and pairs them with a BITMAPINFO, so that
 * GDI can stretch them onto a canvas. Loading works on locals and replaces the compressed bytes,
 * pixels and header together only after a successful decode, so the three describe the same
 * picture. Drawing, assignment to a bitmap and clipboard output use the pixels, while saving
 * writes the compressed bytes back without encoding again.
 */
#include "platform/vcl/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace {

// libjpeg ends a failed call through error_exit, which by default ends the
// process; here it jumps back to the decoder with the library's message.
struct ErrorManager {
    // Must stay the first member: libjpeg holds only a pointer to it, which JumpOnError casts back
    // to the whole ErrorManager.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JumpOnError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings of damaged but readable data are not printed.
void IgnoreMessage(j_common_ptr) {}

// The largest pixel memory of one decoded image.
constexpr std::size_t MaxPixelBytes = 0x7FFFFFFF;

struct Decoding {
    jpeg_decompress_struct decompress{};
    ErrorManager errors{};
    std::vector<std::uint8_t>* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// Bytes per row, rounded up to the multiple of 4 that GDI expects: width 5 needs 15 bytes and
// gives 16.
std::size_t StrideOf(int width)
{
    return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
}

// Decodes the data into d.pixels as bottom-up rows of blue, green and red.
// All state lives in d, so nothing is lost when libjpeg jumps back.
bool Decode(Decoding& d, const std::uint8_t* data, std::size_t size)
{
    d.decompress.err = jpeg_std_error(&d.errors.manager);
    d.errors.manager.error_exit = JumpOnError;
    d.errors.manager.output_message = IgnoreMessage;
    // The jump target has to be set before the first call that can fail. A libjpeg error resumes
    // here with 1, and the message is already in d.errors.
    if (setjmp(d.errors.jump) != 0) {
        jpeg_destroy_decompress(&d.decompress);
        return false;
    }
    jpeg_create_decompress(&d.decompress);
    jpeg_mem_src(&d.decompress, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.decompress, TRUE);
    // Reading the header sets a default output colour space, so the choice of BGR comes after it
    // and before decompression starts.
    d.decompress.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d.decompress);

    d.width = static_cast<int>(d.decompress.output_width);
    d.height = static_cast<int>(d.decompress.output_height);
    const std::size_t stride = StrideOf(d.width);
    // Dividing the limit by the height avoids a product of stride and height that could overflow.
    bool sized = d.width > 0 && d.height > 0 && stride <= MaxPixelBytes / static_cast<std::size_t>(d.height);
    if (sized) {
        try {
            d.pixels->assign(stride * static_cast<std::size_t>(d.height), 0);
        } catch (const std::bad_alloc&) {
            sized = false;
        }
    }
    if (!sized) {
        std::snprintf(d.errors.message, sizeof d.errors.message, "%s", "image too large");
        jpeg_destroy_decompress(&d.decompress);
        return false;
    }
    while (d.decompress.output_scanline < d.decompress.output_height) {
        // libjpeg delivers the top row first, so it goes to the end of the buffer: with height 3,
        // scanline 0 lands in row 2 and scanline 2 in row 0.
        JSAMPROW row = d.pixels->data() + stride * (static_cast<std::size_t>(d.height) - 1 - d.decompress.output_scanline);
        jpeg_read_scanlines(&d.decompress, &row, 1);
    }
    jpeg_finish_decompress(&d.decompress);
    jpeg_destroy_decompress(&d.decompress);
    return true;
}

}  // namespace

const TGraphicClassInfo TJPEGImage::GraphicClassInfo = GraphicClassOf<TJPEGImage>("TJPEGImage");

const TGraphicClassInfo* JpegGraphicClass()
{
    return &TJPEGImage::GraphicClassInfo;
}

TJPEGImage::TJPEGImage() = default;

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(TPersistent* source)
{
    if (source == nullptr) {
        data_.clear();
        pixels_.clear();
        info_ = BITMAPINFO{};
        Changed();
        return;
    }
    if (auto* other = dynamic_cast<TJPEGImage*>(source)) {
        // Assigning an image to itself raises no change notification.
        if (other == this) return;
        data_ = other->data_;
        pixels_ = other->pixels_;
        info_ = other->info_;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent* dest)
{
    auto* bitmap = dynamic_cast<TBitmap*>(dest);
    // An empty image has no pixels to hand over, so it takes the same refusal as a foreign target.
    if (bitmap == nullptr || GetEmpty()) {
        TGraphic::AssignTo(dest);
        return;
    }
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    bitmap->SetSize(GetWidth(), GetHeight());
    Draw(bitmap->Canvas(), Rect(0, 0, GetWidth(), GetHeight()));
}

void TJPEGImage::Draw(TCanvas* canvas, const TRect& rect)
{
    if (canvas == nullptr || GetEmpty()) return;
    StretchDIBits(canvas->Handle(), rect.Left, rect.Top, rect.Width(), rect.Height(), 0, 0, GetWidth(), GetHeight(),
                  pixels_.data(), &info_, DIB_RGB_COLORS, SRCCOPY);
}

bool TJPEGImage::GetEmpty()
{
    return pixels_.empty();
}

int TJPEGImage::GetHeight()
{
    return info_.bmiHeader.biHeight;
}

int TJPEGImage::GetWidth()
{
    return info_.bmiHeader.biWidth;
}

void TJPEGImage::SetHeight(int) {}

void TJPEGImage::SetWidth(int) {}

void TJPEGImage::LoadFromStream(TStream& stream)
{
    const std::int64_t left = stream.Size() - stream.Position();
    std::vector<std::uint8_t> data(left > 0 ? static_cast<std::size_t>(left) : 0);
    // Keeps only the bytes actually read, so the decoder never sees the zero-filled tail of a
    // short read.
    data.resize(stream.ReadFully(data.data(), data.size()));

    std::vector<std::uint8_t> pixels;
    Decoding decoding;
    decoding.pixels = &pixels;
    if (data.empty()) throw EInvalidGraphic(Format(SJPEGError, {"no data"}));
    if (!Decode(decoding, data.data(), data.size())) throw EInvalidGraphic(Format(SJPEGError, {decoding.errors.message}));

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = decoding.width;
    // A positive height marks the rows as bottom-up, matching the order Decode writes.
    info.bmiHeader.biHeight = decoding.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(pixels.size());
    // Nothing is replaced until here, so an exception above leaves the old picture intact.
    data_ = std::move(data);
    pixels_ = std::move(pixels);
    info_ = info;
    Changed();
}

void TJPEGImage::SaveToStream(TStream& stream)
{
    if (!data_.empty()) stream.WriteBuffer(data_.data(), data_.size());
}

void TJPEGImage::LoadFromClipboardFormat(WORD, HGDIOBJ, HPALETTE)
{
    throw EInvalidGraphic(SUnknownClipboardFormat);
}

void TJPEGImage::SaveToClipboardFormat(WORD& format, HGDIOBJ& data, HPALETTE& palette)
{
    TBitmap bitmap;
    // Reaches AssignTo above, which renders the pixels into the temporary bitmap.
    bitmap.Assign(this);
    bitmap.SaveToClipboardFormat(format, data, palette);
}
