// Reading the image data: the IDAT chunks' data (idat_source), inflated
// (idat_inflate), written into the storage a row at a time (row_writer).
//
// Memory beyond the pixel storage is one 64 KiB work buffer, two rows and the
// inflater's state: the compressed data is never gathered whole.
#include <cstddef>
#include <cstdint>

#include "png/decode/idat_inflate.h"
#include "png/picture/stream_source.h"
#include "png/picture/pngimage.h"
#include "png/picture/row_unpack.h"
#include "png/picture/row_writer.h"
#include "png/filter/unfilter_group.h"

namespace {

// Bytes of the image data: every row with its filter-type byte, in every
// pass with columns.
std::uint64_t ImageDataSize(const TIHDRData& header, std::size_t rowBytes, bool interlaced)
{
    if (!interlaced) return static_cast<std::uint64_t>(header.Height) * (rowBytes + 1);
    std::uint64_t total = 0;
    for (const Adam7Pass& pass : Adam7Passes) {
        const std::size_t bytes =
            PackedRowSize(static_cast<std::size_t>(Adam7PassWidth(pass, static_cast<int>(header.Width))), header.ColorType, header.BitDepth);
        const auto height = static_cast<std::int64_t>(header.Height);
        const std::int64_t rows = height > pass.rowStart ? (height - pass.rowStart + pass.rowStep - 1) / pass.rowStep : 0;
        if (bytes > 0) total += static_cast<std::uint64_t>(rows) * (bytes + 1);
    }
    return total;
}

}  // namespace

bool TChunkIDAT::LoadChunk(TStream& stream, const TChunkName& type, std::uint32_t length)
{
    TPNGObject& image = *OwnerImage();
    TChunkIHDR& ihdr = *HeaderChunk();
    // A header that was refused left no storage to decode into.
    if (ihdr.PixelRows == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);
    if (ihdr.IndexedStorage) RefreshGrayPalette(image, ihdr);

    const int colorType = ihdr.Header.ColorType;
    const int bitDepth = ihdr.Header.BitDepth;
    const bool identityGamma = IsIdentity(image.DecodeGammaTable);
    decodedWith_ = image.DecodeGammaTable;
    const RowUnpackers unpackers = ChooseRowUnpackers(colorType, bitDepth, identityGamma);
    if (unpackers.sequential == nullptr) RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);

    std::size_t rowBytes = 0;
    unsigned filterStep = 0;
    image.GetRowLayout(rowBytes, filterStep);
    const UnpackContext context{image.DecodeGammaTable.data(), ihdr.Header.Width};

    const bool interlaced = image.InterlaceSetting() == 1;
    // The passes of an interlaced picture of less than a byte a pixel share
    // bytes, so its storage must start cleared: the header made it for a
    // picture that was not interlaced where a second header changed that.
    if (interlaced && ihdr.StorageBitCount() < 8) ihdr.ClearStorageNotWritten();
    const std::uint64_t imageBytes = ImageDataSize(ihdr.Header, rowBytes, interlaced);
    StreamSource source(stream);
    const auto decode = [&](IdatInflater::Pace pace) {
        // Interlaced rows are staged in the work buffer, with room for a
        // group of the last pass's rows (whole rows of the image); others in
        // the storage of the rows still to come.
        const std::size_t groupBytes = RowGroupSize(rowBytes, filterStep) * (rowBytes + 1);
        IdatInflater inflater(source, imageBytes, interlaced ? nullptr : ihdr.PixelRows, pace,
                              IdatInflater::OwnStagingFor(groupBytes));
        inflater.BeginChunk(type, length);
        if (interlaced)
            WriteInterlacedRows(inflater, ihdr, context, unpackers.pass, identityGamma, rowBytes, filterStep);
        else
            WriteSequentialRows(inflater, ihdr, context, unpackers.sequential, identityGamma, rowBytes, filterStep);
        inflater.Finish();
        return inflater.UsesIsal();
    };
    try {
        const std::int64_t start = source.Position();
        if (start < 0) {
            decode(IdatInflater::Pace::RowByRow);
            return true;
        }
        try {
            if (decode(IdatInflater::Pace::AheadOfRows)) CountImageInflatedWithIsal();
        } catch (...) {
            // Whatever went wrong reading ahead (and wherever the outcome of
            // reading ahead might not be that of reading one row at a time):
            // the image again, from its first chunk's data, one row at a time.
            ihdr.ClearRowsStored();
            if (!source.Seek(start)) throw EReadError(SReadError);
            decode(IdatInflater::Pace::RowByRow);
        }
    } catch (const pngmill::Error& error) {
        RaiseAsImageError(error);
    }
    return true;
}
