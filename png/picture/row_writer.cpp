// Writing the image's rows: unfiltering into the bottom-up storage, the
// grey palette's refresh.
//
// Memory beyond the pixel storage is two rows: each row is unfiltered
// against the previous one and stored at once.
#include "png/picture/row_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "png/decode/row_writer.h"
#include "png/picture/palette.h"
#include "png/picture/pngimage.h"

void RefreshGrayPalette(TPNGObject& image, TChunkIHDR& ihdr)
{
    if (ihdr.Header.ColorType != ColorTypeGrey && ihdr.Header.ColorType != ColorTypeGreyAlpha) return;
    HPALETTE palette = MakeGrayPalette(image.DecodeGammaTable, ihdr.StorageBitCount());
    if (palette == nullptr) RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    try {
        image.SetPalette(palette);
    } catch (...) {
        DeleteObject(palette);
        throw;
    }
}

namespace {

// The largest piece inflated into the storage at once: it stays in the cache
// until its rows are used.
constexpr std::size_t LargestStoragePiece = 512 * 1024;

RowPath ChooseRowPath(const TChunkIHDR& ihdr, bool identityGamma)
{
    const int colorType = ihdr.Header.ColorType;
    const int bitDepth = ihdr.Header.BitDepth;
    if ((colorType == ColorTypeGrey || colorType == ColorTypePalette) && (bitDepth == 1 || bitDepth == 4 || bitDepth == 8)) return RowPath::Packed;
    if (colorType == ColorTypeRgb && bitDepth == 8 && identityGamma) return RowPath::Bgr;
    if (colorType == ColorTypeGrey && bitDepth == 16) return RowPath::HighBytesPacked;
    if (colorType == ColorTypeRgb && bitDepth == 16 && identityGamma) return RowPath::HighBytesBgr;
    return RowPath::Unpack;
}

// Rows are inflated ahead into the storage of the rows still to come: the
// start of the storage, as rows are stored bottom-up. While rows stay to be
// stored, this clears what of that area the stored rows do not cover (their
// padding, and every row not stored), so the storage ends as if rows had been
// written one by one, also when decoding fails.
class StorageStaging {
public:
    StorageStaging(const IdatInflater& inflater, TChunkIHDR& ihdr)
        : inflater_(inflater), ihdr_(ihdr),
          dataBytes_((static_cast<std::size_t>(ihdr.Header.Width) * static_cast<std::size_t>(ihdr.StorageBitCount()) + 7) / 8)
    {
    }
    ~StorageStaging()
    {
        const auto stride = static_cast<std::size_t>(ihdr_.RowStride);
        const std::uint32_t height = ihdr_.Header.Height;
        for (std::uint32_t y = 0; y < stored_; ++y) ihdr_.MarkRowHoldsData(y);
        const std::size_t touched = inflater_.Touched();
        for (std::uint32_t r = height; r-- > 0;) {
            const std::size_t offset = stride * (height - 1 - r);
            if (offset >= touched) break;
            std::uint8_t* row = ihdr_.PixelRows + offset;
            if (r < stored_)
                std::memset(row + dataBytes_, 0, stride - dataBytes_);
            else
                std::memset(row, 0, stride);
        }
        // Storage made for decoding: the rest of what no row covers.
        ihdr_.ClearStorageNotWritten();
    }
    StorageStaging(const StorageStaging&) = delete;
    StorageStaging& operator=(const StorageStaging&) = delete;

    void Stored(std::uint32_t y) { stored_ = std::max(stored_, y + 1); }

    // How much of the storage may take rows inflated ahead when row y is next:
    // k whole rows of rowSize bytes, with every one of them below the storage
    // of rows y to y + k - 1, which go there as they are decoded.
    std::size_t Room(std::uint32_t y, std::size_t rowSize) const
    {
        const auto stride = static_cast<std::uint64_t>(ihdr_.RowStride);
        const std::uint64_t rows = stride * (ihdr_.Header.Height - y) / (rowSize + stride);
        return static_cast<std::size_t>(std::min<std::uint64_t>(rows * rowSize, LargestStoragePiece));
    }

private:
    const IdatInflater& inflater_;
    TChunkIHDR& ihdr_;
    std::size_t dataBytes_;
    std::uint32_t stored_ = 0;
};

}  // namespace

void WriteSequentialRows(IdatInflater& inflater, TChunkIHDR& ihdr, const UnpackContext& context, SequentialUnpacker unpack,
                         bool identityGamma, std::size_t rowBytes, unsigned filterStep)
{
    StorageStaging staging(inflater, ihdr);
    const RowPath path = ChooseRowPath(ihdr, identityGamma);
    RowPair rows(rowBytes);
    const std::uint32_t height = ihdr.Header.Height;
    const auto stride = static_cast<std::size_t>(ihdr.RowStride);
    const auto storedRow = [&](std::uint32_t y) { return ihdr.PixelRows + stride * (height - 1 - y); };
    std::uint8_t* alpha = ihdr.AlphaPlane.get();

    // Two rows are read at a time: each holds a chain from byte to byte, and
    // two chains run side by side.
    const std::size_t rowSize = rowBytes + 1;
    const auto room = [&](std::uint32_t y) { return staging.Room(y, rowSize); };

    if (path == RowPath::Unpack) {
        UnfilterIntoBuffers(inflater, rows, height, rowBytes, filterStep, room, [&](std::uint32_t y, const std::uint8_t* row) {
            unpack(context, row, storedRow(y), alpha, rowBytes);
            if (alpha != nullptr) alpha += ihdr.Header.Width;
            staging.Stored(y);
        });
        return;
    }

    WriteRowsStraight(inflater, rows, path, height, rowBytes, ihdr.Header.Width, storedRow, room,
                      [&](std::uint32_t, std::uint32_t last) { staging.Stored(last); });
}

namespace {

// How far the passes of an interlaced picture got. Where its storage was
// made uncleared (pixels of whole bytes), the pixels no pass stored are
// cleared when the passes end, however they end: those of the rows a pass
// reached before (rows no pass reached, and row padding, are left to
// ClearStorageNotWritten, which also hands long stretches back).
class PassProgress {
public:
    explicit PassProgress(TChunkIHDR& ihdr) : ihdr_(ihdr) {}
    ~PassProgress()
    {
        if (ihdr_.StorageUncleared()) ClearPixelsNotStored();
        ihdr_.ClearStorageNotWritten();
    }
    PassProgress(const PassProgress&) = delete;
    PassProgress& operator=(const PassProgress&) = delete;

    void Begin(std::size_t pass) { pass_ = pass; }
    // Rows 0 to i of the current pass are stored.
    void Stored(std::uint32_t i) { rowsDone_[pass_] = std::max(rowsDone_[pass_], i + 1); }

private:
    void ClearPixelsNotStored()
    {
        const std::uint32_t width = ihdr_.Header.Width;
        const std::uint32_t height = ihdr_.Header.Height;
        const auto stride = static_cast<std::size_t>(ihdr_.RowStride);
        const auto pixelBytes = static_cast<std::size_t>(ihdr_.StorageBitCount() / 8);
        for (std::size_t p = 0; p < Adam7Passes.size(); ++p) {
            const Adam7Pass& pass = Adam7Passes[p];
            const auto firstColumn = static_cast<std::uint32_t>(pass.columnStart);
            const auto columnStep = static_cast<std::uint32_t>(pass.columnStep);
            const std::uint32_t done = rowsDone_[p];
            for (std::uint32_t y = static_cast<std::uint32_t>(pass.rowStart) + done * static_cast<std::uint32_t>(pass.rowStep); y < height;
                 y += static_cast<std::uint32_t>(pass.rowStep)) {
                if (!ihdr_.RowStored(y)) continue;
                std::uint8_t* row = ihdr_.PixelRows + stride * (height - 1 - y);
                std::uint8_t* alpha = ihdr_.AlphaPlane ? ihdr_.AlphaPlane.get() + static_cast<std::size_t>(width) * y : nullptr;
                for (std::uint32_t x = firstColumn; x < width; x += columnStep) {
                    std::memset(row + pixelBytes * x, 0, pixelBytes);
                    if (alpha != nullptr) alpha[x] = 0;
                }
            }
        }
    }

    TChunkIHDR& ihdr_;
    std::size_t pass_ = 0;
    std::array<std::uint32_t, Adam7Passes.size()> rowsDone_{};  // rows each pass stored
};

}  // namespace

void WriteInterlacedRows(IdatInflater& inflater, TChunkIHDR& ihdr, const UnpackContext& context, PassUnpacker unpack,
                         bool identityGamma, std::size_t fullRowBytes, unsigned filterStep)
{
    PassProgress progress(ihdr);
    RowPair rows(fullRowBytes);
    const RowPath path = ChooseRowPath(ihdr, identityGamma);
    const auto width = static_cast<int>(ihdr.Header.Width);
    const auto height = static_cast<int>(ihdr.Header.Height);
    const auto stride = static_cast<std::size_t>(ihdr.RowStride);
    for (const Adam7Pass& pass : Adam7Passes) {
        progress.Begin(static_cast<std::size_t>(&pass - Adam7Passes.data()));
        const std::size_t rowBytes =
            PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, width)), ihdr.Header.ColorType, ihdr.Header.BitDepth);
        // Every pass begins against an all-zero row.
        std::memset(rows.Previous(), 0, rowBytes + 1);
        if (rowBytes == 0 || height <= pass.rowStart) continue;
        const auto passRows = static_cast<std::uint32_t>((height - pass.rowStart + pass.rowStep - 1) / pass.rowStep);
        const auto room = [&](std::uint32_t) { return inflater.OwnStaging(); };
        const auto imageRow = [&](std::uint32_t i) { return static_cast<std::uint32_t>(pass.rowStart) + i * static_cast<std::uint32_t>(pass.rowStep); };
        if (pass.columnStep == 1 && path != RowPath::Unpack && ihdr.Header.BitDepth == 8) {
            // The last pass holds whole rows of the image: they go straight
            // into the storage, as an image's rows do when not interlaced.
            // (Not rows of 1 and 4 bits, whose last byte would then keep the
            // file's padding bits, which the passes before leave 0.)
            const auto storedRow = [&](std::uint32_t i) { return ihdr.PixelRows + stride * (static_cast<std::size_t>(height) - 1 - imageRow(i)); };
            WriteRowsStraight(inflater, rows, path, passRows, rowBytes, ihdr.Header.Width, storedRow, room,
                              [&](std::uint32_t first, std::uint32_t last) {
                                  for (std::uint32_t i = first; i <= last; ++i) ihdr.MarkRowHoldsData(imageRow(i));
                                  progress.Stored(last);
                              });
            continue;
        }
        UnfilterIntoBuffers(inflater, rows, passRows, rowBytes, filterStep, room, [&](std::uint32_t i, const std::uint8_t* row) {
            const int y = pass.rowStart + static_cast<int>(i) * pass.rowStep;
            std::uint8_t* pixels =
                ihdr.PixelRows + static_cast<std::size_t>(ihdr.RowStride) * static_cast<std::size_t>(height - 1 - y);
            std::uint8_t* alpha = ihdr.AlphaPlane ? ihdr.AlphaPlane.get() + static_cast<std::size_t>(width) * y : nullptr;
            unpack(context, row, pixels, alpha, pass);
            ihdr.MarkRowHoldsData(static_cast<std::uint32_t>(y));
            progress.Stored(i);
        });
    }
}
