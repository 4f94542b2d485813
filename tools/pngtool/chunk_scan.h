// The chunks of a PNG stream as its bytes go by: types, lengths and places,
// and, when asked, whether each chunk's CRC is right. It watches the bytes
// the decoder reads (see InputFile::Watch), so a pipe is read once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pngtool {

struct ScannedChunk {
    std::array<char, 4> type{};
    std::uint32_t length = 0;
    std::uint64_t offset = 0;  // of its length field
    bool crcRight = true;      // where CRCs are checked
    std::string_view Type() const { return std::string_view(type.data(), 4); }
};

class ChunkScan {
public:
    // Chunks listed at most; those past it are counted only.
    static constexpr std::size_t MostListed = 100000;

    explicit ChunkScan(bool checkCrcs) : checkCrcs_(checkCrcs) {}
    // Bytes of the stream at `at` (bytes already seen are passed over).
    void Feed(std::uint64_t at, const std::uint8_t* bytes, std::size_t size);

    const std::vector<ScannedChunk>& Chunks() const { return chunks_; }
    std::uint64_t Unlisted() const { return unlisted_; }
    // The first chunk whose CRC is wrong, if any.
    const ScannedChunk* FirstWrongCrc() const { return wrongCrc_ ? &firstWrong_ : nullptr; }
    bool SawEnd() const { return stage_ == Stage::AfterEnd; }
    // Bytes after the IEND chunk.
    std::uint64_t BytesAfterEnd() const { return afterEnd_; }

private:
    enum class Stage { Signature, Head, Data, Crc, AfterEnd, Lost };
    void Finish();

    bool checkCrcs_;
    Stage stage_ = Stage::Signature;
    bool started_ = false;
    std::uint64_t scanned_ = 0;  // the place of the next byte to take
    std::uint8_t field_[8] = {};
    std::size_t fieldFill_ = 0;
    ScannedChunk current_;
    std::uint64_t dataLeft_ = 0;
    std::uint32_t crc_ = 0;
    std::vector<ScannedChunk> chunks_;
    std::uint64_t unlisted_ = 0;
    bool wrongCrc_ = false;
    ScannedChunk firstWrong_;
    std::uint64_t afterEnd_ = 0;
};

}  // namespace pngtool
