/*
 * Splits a PNG stream, fed in pieces of any size, into its chunks and notes where each lies and
 * whether its CRC matches. Feed is a state machine whose state lasts between calls, so a piece may
 * end inside any field; Finish lists a completed chunk and picks the next stage. Pieces have to
 * come in stream order: repeated bytes are skipped, while a gap or broken framing ends the scan in
 * Lost.
 */
#include "tools/pngtool/chunk_scan.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace pngtool {

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint8_t Signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

}  // namespace

void ChunkScan::Feed(std::uint64_t at, const std::uint8_t* bytes, std::size_t size)
{
    if (!started_) {
        // The stream starts where its first byte is (standard input may
        // stand inside a file).
        started_ = true;
        scanned_ = at;
    }
    if (at + size <= scanned_ || stage_ == Stage::Lost) return;
    if (at > scanned_) {
        // A gap cannot be scanned across.
        stage_ = Stage::Lost;
        return;
    }
    // With 100 bytes scanned, a piece of 30 at 90 loses its first 10 and moves scanned_ to 120.
    const std::size_t skip = static_cast<std::size_t>(scanned_ - at);
    bytes += skip;
    size -= skip;
    scanned_ += size;
    while (size > 0) {
        switch (stage_) {
        case Stage::Signature:
        case Stage::Head:
        case Stage::Crc: {
            const std::size_t want = (stage_ == Stage::Crc ? 4 : 8) - fieldFill_;
            const std::size_t n = std::min(want, size);
            std::memcpy(field_ + fieldFill_, bytes, n);
            fieldFill_ += n;
            bytes += n;
            size -= n;
            // The piece ended inside the field; the next Feed goes on from fieldFill_.
            if (n < want) break;
            fieldFill_ = 0;
            if (stage_ == Stage::Signature) {
                stage_ = std::memcmp(field_, Signature, 8) == 0 ? Stage::Head : Stage::Lost;
            } else if (stage_ == Stage::Head) {
                current_ = ScannedChunk{};
                current_.length = BigEndian32(field_);
                std::memcpy(current_.type.data(), field_ + 4, 4);
                // scanned_ is already the end of the piece, so scanned_ - size is the current
                // position and the head began 8 bytes earlier, even if it was split.
                current_.offset = scanned_ - size - 8;
                // No chunk may be longer: the framing is lost.
                if (current_.length > 0x7FFFFFFFu) {
                    stage_ = Stage::Lost;
                    break;
                }
                // The CRC covers type and data but not the length.
                crc_ = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(field_ + 4), 4));
                dataLeft_ = current_.length;
                stage_ = dataLeft_ > 0 ? Stage::Data : Stage::Crc;
            } else {
                Finish();
            }
            break;
        }
        case Stage::Data: {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, size));
            if (checkCrcs_) crc_ = static_cast<std::uint32_t>(crc32(crc_, bytes, static_cast<uInt>(n)));
            dataLeft_ -= n;
            bytes += n;
            size -= n;
            if (dataLeft_ == 0) stage_ = Stage::Crc;
            break;
        }
        case Stage::AfterEnd:
            afterEnd_ += size;
            size = 0;
            break;
        case Stage::Lost: size = 0; break;
        }
    }
}

// The chunk's CRC is in: the chunk is listed.
void ChunkScan::Finish()
{
    current_.crcRight = !checkCrcs_ || crc_ == BigEndian32(field_);
    // Kept apart from the list, so that it is known even when the list is full.
    if (!current_.crcRight && !wrongCrc_) {
        wrongCrc_ = true;
        firstWrong_ = current_;
    }
    if (chunks_.size() < MostListed)
        chunks_.push_back(current_);
    else
        ++unlisted_;
    stage_ = current_.Type() == "IEND" ? Stage::AfterEnd : Stage::Head;
}

}  // namespace pngtool
