/*
 * Walks a PNG stream front to back: the signature once, then for each chunk a head followed by its
 * data or a skip. The head returned by NextHead has to go to ReadData or Skip before the next
 * call, since NextHead takes whatever eight bytes come next as a length and a type. Bytes consumed
 * are added to offset_, and a chunk's errors carry the offset of its length field.
 */
#include "png/chunks/chunk_reader.h"

#include <algorithm>
#include <cstring>

#include "png/checksum/crc32.h"
#include "png/core/error.h"
#include "png/core/pngshared.h"

namespace pngmill::detail {

void ChunkReader::ReadSignature()
{
    std::uint8_t signature[8] = {};
    const std::size_t got = source_.ReadFully(signature, 8);
    offset_ += got;
    if (got != 8 || std::memcmp(signature, PngSignature.data(), 8) != 0) Fail(ErrorCode::NotPng, {}, 0);
}

std::optional<ChunkHead> ChunkReader::NextHead()
{
    ChunkHead head;
    head.offset = offset_;
    std::uint8_t bytes[8] = {};
    const std::size_t got = source_.ReadFully(bytes, 8);
    offset_ += got;
    if (got == 0) return std::nullopt;
    if (got < 8) Fail(ErrorCode::UnexpectedEnd, {}, head.offset);
    head.length = ReadBigEndian32(bytes);
    std::memcpy(head.type.data(), bytes + 4, 4);
    if (head.length > 0x7FFFFFFFu) Fail(ErrorCode::InvalidCrc, head.Type(), head.offset);
    return head;
}

void ChunkReader::ReadData(const ChunkHead& head, std::vector<std::uint8_t>& data)
{
    constexpr std::size_t Piece = 1u << 20;
    data.clear();
    std::size_t done = 0;
    while (done < head.length) {
        const std::size_t piece = std::min<std::size_t>(head.length - done, Piece);
        // Grows by one piece at a time: a head promising 2^31 - 1 bytes over a stream holding ten
        // makes room for 1 MiB, then fails on the short read.
        data.resize(done + piece);
        const std::size_t got = source_.ReadFully(data.data() + done, piece);
        done += got;
        offset_ += got;
        if (got < piece) {
            data.resize(done);
            Fail(ErrorCode::InvalidCrc, head.Type(), head.offset);
        }
    }
    std::uint8_t stored[4] = {};
    const std::size_t got = source_.ReadFully(stored, 4);
    offset_ += got;
    // The CRC covers the type and the data but not the length, so the type goes in first.
    std::uint32_t crc = Crc32Update(Crc32Start, head.type.data(), 4);
    crc = Crc32Update(crc, data.data(), data.size());
    if (got != 4 || (CheckCrc && Crc32Final(crc) != ReadBigEndian32(stored))) Fail(ErrorCode::InvalidCrc, head.Type(), head.offset);
}

void ChunkReader::Skip(const ChunkHead& head)
{
    std::uint64_t left = std::uint64_t{head.length} + 4;
    const std::int64_t here = source_.Position();
    // A negative position or a refused seek falls through to reading the bytes and dropping them.
    if (here >= 0 && source_.Seek(here + static_cast<std::int64_t>(left))) {
        offset_ += left;
        return;
    }
    std::uint8_t dropped[4096];
    while (left > 0) {
        const std::size_t got = source_.Read(dropped, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof dropped)));
        if (got == 0) return;
        left -= got;
        offset_ += got;
    }
}

}  // namespace pngmill::detail
