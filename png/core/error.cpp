// The library's errors: the table of their texts, and where they were met.
#include "png/core/error.h"

#include <algorithm>
#include <cstring>

namespace pngmill {

// The switch has no default, so a compiler can warn when a new code lacks its text; the return
// after it serves values outside the enum. The texts are literals, so the pointer stays valid for
// the whole run.
const char* ErrorText(ErrorCode code) noexcept
{
    switch (code) {
    case ErrorCode::Ok: return "no error";
    case ErrorCode::InvalidArgument: return "invalid argument";
    case ErrorCode::OutOfMemory: return "out of memory";
    case ErrorCode::ReadFailed: return "the input could not be read";
    case ErrorCode::WriteFailed: return "the output could not be written";
    case ErrorCode::NotPng: return "not a PNG file: the signature is wrong";
    case ErrorCode::UnexpectedEnd: return "the file ends before its IEND chunk";
    case ErrorCode::InvalidCrc: return "a chunk's CRC is wrong, or the file ends inside a chunk";
    case ErrorCode::HeaderNotFirst: return "the first chunk is not IHDR";
    case ErrorCode::InvalidHeader: return "the IHDR chunk is invalid (its length, size, colour type or bit depth)";
    case ErrorCode::UnknownCompression: return "the image uses an unknown compression or filter method";
    case ErrorCode::UnknownInterlace: return "the image uses an unknown interlace method";
    case ErrorCode::InvalidPalette: return "the palette or its transparency is invalid";
    case ErrorCode::UnknownCriticalChunk: return "the file has a critical chunk this decoder does not know";
    case ErrorCode::NoImageData: return "the file has no image data (IDAT)";
    case ErrorCode::ImageDataNotContiguous: return "the image data is incomplete: a chunk that is not IDAT comes before its end";
    case ErrorCode::InvalidImageData: return "the image data is invalid compressed data";
    case ErrorCode::ImageDataEnded: return "the image data ends before the image's last row";
    case ErrorCode::ImageTooLarge: return "the image is larger than the decoder's limits allow";
    case ErrorCode::ChunkTooLarge: return "a chunk is larger than the decoder's limits allow";
    case ErrorCode::TooManyChunks: return "the file has more chunks than the decoder's limits allow";
    case ErrorCode::TextTooLarge: return "the metadata is larger than the decoder's limits allow";
    case ErrorCode::InvalidChunk: return "an ancillary chunk is invalid";
    case ErrorCode::DeflateFailed: return "the image data could not be compressed";
    case ErrorCode::WrongState: return "the call does not fit the decoder's or encoder's state";
    }
    return "unknown error";
}

// Keeps at most four bytes of the chunk's name. The message is the code's text plus the detail, as
// in "the image data is invalid compressed data: data error (-3)"; the chunk and the offset are
// stored but not spelled out in it.
Error::Error(ErrorCode code, std::string_view chunk, std::uint64_t offset, std::string detail)
    : code_(code), chunkLength_(std::min<std::size_t>(chunk.size(), 4)), offset_(offset), detail_(std::move(detail))
{
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (chunkLength_ > 0) std::memcpy(chunk_.data(), chunk.data(), chunkLength_);
    message_ = ErrorText(code);
    // Reads the member, since the parameter detail has already been moved from.
    if (!detail_.empty()) message_ += ": " + detail_;
}

namespace detail {

// Does not return, so callers need no value or return after it; the detail is moved along, not
// copied.
void Fail(ErrorCode code, std::string_view chunk, std::uint64_t offset, std::string detail)
{
    throw Error(code, chunk, offset, std::move(detail));
}

std::string ZlibResultText(int code)
{
    // Ordered by zlib's codes from -6 up to 2, so the place in the table is the code plus 6: -3
    // finds entry 3, "data error (-3)", and 2 finds entry 8. An entry added or moved would shift
    // the others off their codes.
    static const char* const texts[] = {
        "incompatible version (-6)", "buffer error (-5)", "insufficient memory (-4)", "data error (-3)",
        "stream error (-2)",         "file error (-1)",   "(0)",                      "stream end (1)",
        "need dictionary (2)",
    };
    if (code >= -6 && code <= 2) return texts[code + 6];
    // Codes outside the table keep just their number: 3 becomes "(3)".
    return "(" + std::to_string(code) + ")";
}

}  // namespace detail

}  // namespace pngmill
