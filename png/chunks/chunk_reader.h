// Reading a PNG stream a chunk at a time: the signature, each chunk's length
// and type, its data with the CRC checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "png/core/byte_source.h"

namespace pngmill::detail {

struct ChunkHead {
    std::uint32_t length = 0;
    std::array<char, 4> type{};
    std::uint64_t offset = 0;  // of the length field in the stream
    std::string_view Type() const { return std::string_view(type.data(), 4); }
    bool Is(const char (&name)[5]) const { return Type() == std::string_view(name, 4); }
    // Bit 5 of the first byte clear marks a chunk a decoder must know.
    bool Critical() const { return (static_cast<unsigned char>(type[0]) & 0x20) == 0; }
};

class ChunkReader {
public:
    explicit ChunkReader(ByteSource& source, std::uint64_t offset = 0) : source_(source), offset_(offset) {}

    // Raises NotPng unless the next eight bytes are the signature.
    void ReadSignature();
    // The next chunk's length and type; none where the stream ends before
    // any of them. A stream that ends within them raises UnexpectedEnd, a
    // length over 2^31 - 1 InvalidCrc (no chunk may be that long).
    std::optional<ChunkHead> NextHead();
    // The chunk's data into data, then its CRC, checked. The data is read
    // in pieces, so a length that promises more than the stream holds costs
    // no more memory than the stream gives.
    void ReadData(const ChunkHead& head, std::vector<std::uint8_t>& data);
    // Passes over the chunk's data and CRC, unchecked.
    void Skip(const ChunkHead& head);
    // Where the next byte of the stream is.
    std::uint64_t Offset() const { return offset_; }
    // Where the stream stands after something else read it.
    void SetOffset(std::uint64_t offset) { offset_ = offset; }
    ByteSource& Source() { return source_; }

private:
    ByteSource& source_;
    std::uint64_t offset_;
};

}  // namespace pngmill::detail
