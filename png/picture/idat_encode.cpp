// Writing the image data: each stored row is packed into a raw PNG row,
// filtered with the type the filter set chooses, and fed to one zlib stream
// whose output is cut into IDAT chunks of IdatSizeLimit bytes.
//
// One streaming pass: one raw row, the previous row and one candidate per
// filter type in the set are held at a time, and compressed bytes gather in
// one IdatSizeLimit-byte buffer that goes out whenever it fills.
#include <zlib.h>

#include <cstring>
#include <memory>

#include "png/checksum/crc32.h"
#include "png/picture/pngimage.h"
#include "png/filter/row_filter.h"
#include "png/picture/row_pack.h"

namespace {

constexpr TChunkName IDAT = ChunkName("IDAT");

[[noreturn]] void RaiseDeflateError(int code)
{
    RaiseImageError<EPNGDeflateError>(PngMessage::DeflateError, ZlibResultText(code));
}

// Writes one IDAT chunk: length, type, data, CRC.
void EmitIdatChunk(TStream& target, const std::uint8_t* data, std::size_t count)
{
    std::uint8_t head[8];
    WriteBigEndian32(head, static_cast<std::uint32_t>(count));
    std::memcpy(head + 4, IDAT.data(), 4);
    std::uint32_t crc = Crc32Update(Crc32Start, IDAT.data(), 4);
    crc = Crc32Update(crc, data, count);
    std::uint8_t tail[4];
    WriteBigEndian32(tail, Crc32Final(crc));
    target.WriteBuffer(head, 8);
    target.WriteBuffer(data, count);
    target.WriteBuffer(tail, 4);
}

// The compressor and the buffer of the IDAT chunk being filled. Released on
// every way out, a target stream that throws included.
class DeflateState {
public:
    DeflateState(TStream& target, int level, std::size_t limit)
        : target_(target), limit_(limit), buffer_(new std::uint8_t[limit])
    {
        const int result = deflateInit(&stream_, level);
        if (result != Z_OK) RaiseDeflateError(result);
        initialised_ = true;
        ResetBuffer();
    }
    ~DeflateState()
    {
        if (initialised_) deflateEnd(&stream_);
    }
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;

    void Feed(const std::uint8_t* bytes, std::size_t count)
    {
        stream_.next_in = const_cast<Bytef*>(bytes);
        stream_.avail_in = static_cast<uInt>(count);
        while (stream_.avail_in > 0) {
            const int result = deflate(&stream_, Z_NO_FLUSH);
            if (result != Z_OK) RaiseDeflateError(result);
            if (stream_.avail_out == 0) EmitFullBuffer();
        }
    }

    // Finishes the zlib stream; the last chunk carries 1 to limit bytes, and
    // no chunk is ever empty.
    void Flush()
    {
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        for (;;) {
            const uLong before = stream_.total_out;
            const int result = deflate(&stream_, Z_FINISH);
            if (result == Z_STREAM_END) break;
            if (result != Z_OK) RaiseDeflateError(result);
            if (stream_.avail_out == 0)
                EmitFullBuffer();
            else if (stream_.total_out == before)
                RaiseDeflateError(Z_BUF_ERROR);  // no progress: never loop
        }
        const std::size_t collected = limit_ - stream_.avail_out;
        if (collected > 0) EmitIdatChunk(target_, buffer_.get(), collected);
        ResetBuffer();
    }

private:
    void EmitFullBuffer()
    {
        EmitIdatChunk(target_, buffer_.get(), limit_);
        ResetBuffer();
    }
    void ResetBuffer()
    {
        stream_.next_out = buffer_.get();
        stream_.avail_out = static_cast<uInt>(limit_);
    }

    TStream& target_;
    std::size_t limit_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    z_stream stream_{};
    bool initialised_ = false;
};

}  // namespace

bool TChunkIDAT::SaveChunk(TStream& stream)
{
    TPNGObject& image = *OwnerImage();
    TChunkIHDR& ihdr = *HeaderChunk();
    // A file whose header names an interlace method without image data for
    // it would be broken; refuse rather than write it.
    if (image.InterlaceSetting() > 1) RaiseImageError<EPNGUnknownInterlace>(PngMessage::UnknownInterlace);
    if (ihdr.PixelRows == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);
    CheckHeaderRecord(ihdr.Header);

    const int colorType = ihdr.Header.ColorType;
    // 2-bit images are stored at 4 bits per pixel and written so.
    const int bitDepth = ihdr.Header.BitDepth == 2 ? 4 : ihdr.Header.BitDepth;
    // Pixels this chunk decoded go back through the inverse of the table they
    // were decoded with; others (made or copied here) through the image's.
    const std::array<std::uint8_t, 256> encode =
        decodedWith_ ? InverseGammaTable(*decodedWith_) : image.EncodeGammaTable;
    const RowPackers packers = ChooseRowPackers(colorType, bitDepth, IsIdentity(encode));
    if (packers.sequential == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);

    const std::uint32_t width = ihdr.Header.Width;
    const std::uint32_t height = ihdr.Header.Height;
    const std::size_t rowBytes = PackedRowSize(width, colorType, bitDepth);
    const PackContext context{encode.data(), width};
    RowFilterSet filters(image.EncodeFilterSet(), rowBytes, FilterStepFor(colorType, bitDepth));
    DeflateState deflater(stream, image.DeflateLevel(), static_cast<std::size_t>(image.IdatSizeLimit()));

    const auto storedRow = [&](std::uint32_t y) {
        return ihdr.PixelRows + static_cast<std::size_t>(ihdr.RowStride) * (height - 1 - y);
    };
    const auto alphaRow = [&](std::uint32_t y) -> const std::uint8_t* {
        return ihdr.AlphaPlane ? ihdr.AlphaPlane.get() + static_cast<std::size_t>(width) * y : nullptr;
    };
    const auto writeRow = [&](std::size_t bytes) {
        const std::uint8_t type = filters.ChooseRowFilter();
        deflater.Feed(filters.Candidate(type), bytes + 1);
    };

    if (image.InterlaceSetting() == 0) {
        filters.BeginPass(rowBytes);
        for (std::uint32_t y = 0; y < height; ++y) {
            packers.sequential(context, storedRow(y), alphaRow(y), filters.CurrentRow(), rowBytes);
            writeRow(rowBytes);
        }
    } else {
        for (const Adam7Pass& pass : Adam7Passes) {
            const std::size_t passBytes =
                PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, static_cast<int>(width))), colorType, bitDepth);
            // A pass without columns writes nothing, not even a filter-type byte.
            if (passBytes == 0) continue;
            filters.BeginPass(passBytes);
            for (auto y = static_cast<std::uint32_t>(pass.rowStart); y < height; y += static_cast<std::uint32_t>(pass.rowStep)) {
                packers.pass(context, storedRow(y), alphaRow(y), filters.CurrentRow(), pass);
                writeRow(passBytes);
            }
        }
    }
    deflater.Flush();
    return true;
}
