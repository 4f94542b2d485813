/*
 * Moves the chunks around the image data into a Metadata and back out again. On reading, TakeChunk
 * takes the palette, hands the ancillary types it knows to a parser, and keeps the rest as raw
 * bytes; texts and raw chunks draw on one MetadataBudget, which must be carried from chunk to
 * chunk. On writing, ForEachChunkAt rebuilds the data of the chunks belonging to one place and
 * passes each to a callback, while ChunkBytes frames data with length, type and CRC. The palette
 * is read here but not handed out by ForEachChunkAt.
 */
#include "png/chunks/metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "png/checksum/crc32.h"
#include "png/core/error.h"
#include "png/core/pngshared.h"

namespace pngmill::detail {

namespace {

bool IsType(const ChunkHead& head, const char (&name)[5])
{
    return head.Is(name);
}

// Inflates a zlib stream of compressed text, at most `most` bytes; false
// where it is damaged, or longer (too long sets tooLong).
bool InflateText(const std::uint8_t* data, std::size_t size, std::uint64_t most, std::string& text, bool& tooLong)
{
    tooLong = false;
    text.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) Fail(ErrorCode::OutOfMemory);
    // The cast is for zlib's interface, whose next_in is not const by default; inflate only reads
    // the input.
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    char buffer[16384];
    int result = Z_OK;
    // Each turn empties up to 16384 bytes into the buffer. Z_STREAM_END, damage or input that runs
    // out ends the loop, as none of them is Z_OK.
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof buffer - z.avail_out;
        // Checked before appending, so text never grows past the limit and a small stream that
        // inflates hugely costs at most one buffer beyond it. It breaks rather than returns so
        // that inflateEnd still frees the state.
        if (text.size() + got > most) {
            tooLong = true;
            break;
        }
        text.append(buffer, got);
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    // Only Z_STREAM_END counts as success: a stream cut short has given some text but never
    // reaches it.
    return !tooLong && result == Z_STREAM_END;
}

std::vector<std::uint8_t> Deflated(std::string_view text)
{
    // compressBound gives the worst case for this length, so the output has room; compress2 then
    // puts the true size into size, and the vector is cut to it.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9) != Z_OK)
        Fail(ErrorCode::DeflateFailed);
    out.resize(size);
    return out;
}

// A keyword of 1 to 79 bytes followed by a zero byte: its length, 0 where
// there is none.
std::size_t KeywordLength(const std::vector<std::uint8_t>& data)
{
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    const auto length = static_cast<std::size_t>(zero - data.begin());
    // 0 can stand for failure because an empty keyword is refused as well.
    return zero != data.end() && length >= 1 && length <= 79 ? length : 0;
}

// Reads the known ancillary chunks; false where the data cannot be.
bool TakeKnown(const ChunkHead& head, const std::vector<std::uint8_t>& data, const Header& header, Place place,
               const Limits& limits, MetadataBudget& budget, Metadata& metadata)
{
    if (IsType(head, "gAMA")) {
        // Returning false, here and below, leaves the decision to TakeChunk: an error when strict,
        // otherwise the chunk is kept raw.
        if (data.size() != 4 || ReadBigEndian32(data.data()) == 0) return false;
        metadata.gamma = ReadBigEndian32(data.data());
        return true;
    }
    if (IsType(head, "pHYs")) {
        if (data.size() != 9 || data[8] > 1) return false;
        metadata.physical = Physical{ReadBigEndian32(data.data()), ReadBigEndian32(data.data() + 4), data[8]};
        return true;
    }
    if (IsType(head, "tIME")) {
        if (data.size() != 7) return false;
        // The year is big-endian: bytes 7 and 232 give 7 * 256 + 232 = 2024.
        metadata.time = Time{static_cast<std::uint16_t>(data[0] << 8 | data[1]), data[2], data[3], data[4], data[5], data[6]};
        return true;
    }
    if (IsType(head, "tRNS")) {
        Transparency t;
        // The layout depends on the colour type: one alpha byte per palette entry, one 16-bit grey
        // sample, or three 16-bit samples.
        switch (header.colorType) {
        // This fails whatever the strictness, unlike the wrong sizes below. As the palette is
        // empty until PLTE has been taken, a tRNS ahead of it fails here too.
        case ColorType::Palette:
            // More entries than the palette has cannot be.
            if (data.empty() || data.size() > metadata.palette.size()) Fail(ErrorCode::InvalidPalette, head.Type(), head.offset);
            t.paletteAlpha = data;
            break;
        case ColorType::Grey:
            if (data.size() != 2) return false;
            t.grey = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
            break;
        case ColorType::Rgb:
            if (data.size() != 6) return false;
            t.red = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
            t.green = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
            t.blue = static_cast<std::uint16_t>(data[4] << 8 | data[5]);
            break;
        default: return false;  // images with alpha have no tRNS
        }
        metadata.transparency = std::move(t);
        return true;
    }
    const bool plain = IsType(head, "tEXt");
    const bool compressed = IsType(head, "zTXt");
    const bool international = IsType(head, "iTXt");
    if (!plain && !compressed && !international) return false;
    const std::size_t keyword = KeywordLength(data);
    if (keyword == 0) return false;
    Text text;
    // Text may stand anywhere: before the image data or after it.
    text.place = place == Place::BeforePalette ? Place::BeforeImageData : place;
    text.keyword.assign(reinterpret_cast<const char*>(data.data()), keyword);
    // KeywordLength found the zero byte, so at is at most data.size(); where they are equal, a
    // plain text is simply empty.
    std::size_t at = keyword + 1;
    // What is left of the limit, held at 0 where the budget is used up, as the unsigned difference
    // would wrap.
    const std::uint64_t room = limits.maxMetadataBytes > budget.bytes ? limits.maxMetadataBytes - budget.bytes : 0;
    bool tooLong = false;
    if (plain) {
        text.kind = Text::Kind::Plain;
        text.text.assign(reinterpret_cast<const char*>(data.data()) + at, data.size() - at);
    } else if (compressed) {
        text.kind = Text::Kind::Compressed;
        text.compressed = true;
        // The byte after the keyword is the compression method, of which only 0, deflate, is
        // taken.
        if (at >= data.size() || data[at] != 0) return false;
        ++at;
        if (!InflateText(data.data() + at, data.size() - at, room, text.text, tooLong)) {
            if (tooLong) Fail(ErrorCode::TextTooLarge, head.Type(), head.offset);
            return false;
        }
    } else {
        text.kind = Text::Kind::International;
        // Two bytes follow the keyword: the compression flag, 0 or 1, and the method, which must
        // be 0 even for text that is not compressed.
        if (at + 2 > data.size() || data[at] > 1 || data[at + 1] != 0) return false;
        text.compressed = data[at] == 1;
        at += 2;
        // Gives the index just past the next zero byte. A zero that is found gives at least 1, so
        // 0 can mean there is none.
        const auto zeroAfter = [&](std::size_t from) {
            const auto* begin = data.data() + from;
            const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, data.size() - from));
            return zero == nullptr ? std::size_t{0} : static_cast<std::size_t>(zero - data.data()) + 1;
        };
        const std::size_t afterLanguage = at <= data.size() ? zeroAfter(at) : 0;
        if (afterLanguage == 0) return false;
        // With the language starting at 10 and its zero at 12, afterLanguage is 13 and the length
        // 13 - 1 - 10 = 2.
        text.language.assign(reinterpret_cast<const char*>(data.data()) + at, afterLanguage - 1 - at);
        // afterLanguage may be the very end of the data; the search then covers no bytes and the
        // chunk is refused.
        const std::size_t afterTranslated = zeroAfter(afterLanguage);
        if (afterTranslated == 0) return false;
        text.translatedKeyword.assign(reinterpret_cast<const char*>(data.data()) + afterLanguage, afterTranslated - 1 - afterLanguage);
        at = afterTranslated;
        if (text.compressed) {
            if (!InflateText(data.data() + at, data.size() - at, room, text.text, tooLong)) {
                if (tooLong) Fail(ErrorCode::TextTooLarge, head.Type(), head.offset);
                return false;
            }
        } else {
            text.text.assign(reinterpret_cast<const char*>(data.data()) + at, data.size() - at);
        }
    }
    // The inflated size is what counts, with the keywords and the language. InflateText held only
    // the text to room, so the sum is checked again: with 100 bytes of room, a text of 95 and a
    // keyword of 10 are too much.
    const std::uint64_t cost = text.keyword.size() + text.text.size() + text.language.size() + text.translatedKeyword.size();
    if (cost > room) Fail(ErrorCode::TextTooLarge, head.Type(), head.offset);
    budget.bytes += cost;
    metadata.texts.push_back(std::move(text));
    return true;
}

void Keep(const ChunkHead& head, std::vector<std::uint8_t>&& data, Place place, const Limits& limits, MetadataBudget& budget,
          Metadata& metadata)
{
    // The min keeps the subtraction from going below zero: with a limit of 100 and 120 used, 100 -
    // 100 leaves no room, where 100 - 120 would wrap.
    if (data.size() > limits.maxMetadataBytes - std::min(limits.maxMetadataBytes, budget.bytes))
        Fail(ErrorCode::TextTooLarge, head.Type(), head.offset);
    // Counted before the move below, which takes the bytes out of data.
    budget.bytes += data.size();
    RawChunk chunk;
    chunk.type = head.type;
    chunk.data = std::move(data);
    chunk.place = place;
    metadata.chunks.push_back(std::move(chunk));
}

}  // namespace

// Sorts one chunk by type: PLTE first, then any other critical chunk is an error, so the caller
// has to deal with IHDR, IDAT and IEND itself. What remains is ancillary and is parsed or kept
// raw.
void TakeChunk(const ChunkHead& head, std::vector<std::uint8_t>&& data, const Header& header, Place place,
               const Limits& limits, Strictness strictness, MetadataBudget& budget, Metadata& metadata)
{
    if (IsType(head, "PLTE")) {
        // Grey images have no palette; one that is not a whole number of
        // entries, or has none or more than 256 (or more than the bit depth
        // can index), cannot be.
        const std::size_t entries = data.size() / 3;
        // The bit depth limits the entries only where pixels are indices: at 4 bits 1 << 4 = 16,
        // while an RGB image may carry up to 256.
        const bool indexed = header.colorType == ColorType::Palette;
        if (data.size() % 3 != 0 || entries == 0 || entries > 256 || header.colorType == ColorType::Grey ||
            header.colorType == ColorType::GreyAlpha || (indexed && entries > (std::size_t{1} << header.bitDepth)) ||
            !metadata.palette.empty())
            Fail(ErrorCode::InvalidPalette, head.Type(), head.offset);
        // A palette that is no longer empty makes a second PLTE fail above, and its size bounds
        // the entries of tRNS.
        metadata.palette.resize(entries);
        for (std::size_t i = 0; i < entries; ++i) metadata.palette[i] = Rgb8{data[3 * i], data[3 * i + 1], data[3 * i + 2]};
        return;
    }
    if (head.Critical()) Fail(ErrorCode::UnknownCriticalChunk, head.Type(), head.offset);
    static constexpr std::string_view known[] = {"gAMA", "pHYs", "tIME", "tRNS", "tEXt", "zTXt", "iTXt"};
    const bool isKnown = std::find(std::begin(known), std::end(known), head.Type()) != std::end(known);
    // TakeKnown only reads data, so after a refusal the bytes are still whole for Keep. A repeated
    // gAMA, pHYs, tIME or tRNS replaces the earlier value, while texts add up.
    if (isKnown && TakeKnown(head, data, header, place, limits, budget, metadata)) return;
    if (isKnown && strictness == Strictness::Strict) Fail(ErrorCode::InvalidChunk, head.Type(), head.offset);
    Keep(head, std::move(data), place, limits, budget, metadata);
}

std::vector<std::uint8_t> ChunkBytes(std::string_view type, const std::uint8_t* data, std::size_t size)
{
    // 12 is the length, the type and the CRC, four bytes each; the length field holds size alone.
    std::vector<std::uint8_t> out(12 + size);
    WriteBigEndian32(out.data(), static_cast<std::uint32_t>(size));
    std::memcpy(out.data() + 4, type.data(), 4);
    if (size > 0) std::memcpy(out.data() + 8, data, size);
    std::uint32_t crc = Crc32Update(Crc32Start, type.data(), 4);
    crc = Crc32Update(crc, data, size);
    WriteBigEndian32(out.data() + 8 + size, Crc32Final(crc));
    return out;
}

// Serves one place a call, so a writer calls it for each place in file order. The data passed to
// the callback is often a buffer reused for the next chunk, so the callback must use or copy it
// before returning.
void ForEachChunkAt(const Metadata& metadata, const Header& header, Place place,
                    const std::function<void(std::string_view type, const std::vector<std::uint8_t>& data)>& chunk)
{
    std::vector<std::uint8_t> data;
    if (place == Place::BeforePalette && metadata.gamma) {
        data.resize(4);
        WriteBigEndian32(data.data(), *metadata.gamma);
        chunk("gAMA", data);
    }
    // Raw chunks keep the order in which they were added, after gAMA and ahead of the chunks built
    // below.
    for (const RawChunk& raw : metadata.chunks)
        if (raw.place == place) chunk(std::string_view(raw.type.data(), 4), raw.data);
    if (place == Place::BeforeImageData) {
        if (metadata.transparency) {
            const Transparency& t = *metadata.transparency;
            data.clear();
            const auto push16 = [&](std::uint16_t v) {
                data.push_back(static_cast<std::uint8_t>(v >> 8));
                data.push_back(static_cast<std::uint8_t>(v));
            };
            if (header.colorType == ColorType::Palette) data = t.paletteAlpha;
            if (header.colorType == ColorType::Grey) push16(t.grey);
            if (header.colorType == ColorType::Rgb) {
                push16(t.red);
                push16(t.green);
                push16(t.blue);
            }
            // Colour types with alpha match none of the cases above and leave data empty, so no
            // tRNS is written for them, nor for a palette without alpha entries.
            if (!data.empty()) chunk("tRNS", data);
        }
        if (metadata.physical) {
            // All nine bytes are written below, so what a tRNS left in the buffer does not show.
            data.resize(9);
            WriteBigEndian32(data.data(), metadata.physical->x);
            WriteBigEndian32(data.data() + 4, metadata.physical->y);
            data[8] = metadata.physical->unit;
            chunk("pHYs", data);
        }
        if (metadata.time) {
            const Time& t = *metadata.time;
            data = {static_cast<std::uint8_t>(t.year >> 8), static_cast<std::uint8_t>(t.year), t.month, t.day, t.hour, t.minute, t.second};
            chunk("tIME", data);
        }
    }
    for (const Text& text : metadata.texts) {
        // Texts placed before the palette go with those before the image data.
        const Place at = text.place == Place::BeforePalette ? Place::BeforeImageData : text.place;
        if (at != place) continue;
        data.assign(text.keyword.begin(), text.keyword.end());
        // The zero ends the keyword; TakeKnown finds the keyword's length by it.
        data.push_back(0);
        switch (text.kind) {
        case Text::Kind::Plain:
            data.insert(data.end(), text.text.begin(), text.text.end());
            chunk("tEXt", data);
            break;
        case Text::Kind::Compressed: {
            // Compression method 0, the one value TakeKnown accepts.
            data.push_back(0);
            const std::vector<std::uint8_t> packed = Deflated(text.text);
            data.insert(data.end(), packed.begin(), packed.end());
            chunk("zTXt", data);
            break;
        }
        case Text::Kind::International: {
            // The flag, then the method, 0 in either case, in the order TakeKnown reads them.
            data.push_back(text.compressed ? 1 : 0);
            data.push_back(0);
            data.insert(data.end(), text.language.begin(), text.language.end());
            // Written even after an empty language, as is the one after the translated keyword: a
            // reader finds where the text starts by counting these zeros.
            data.push_back(0);
            data.insert(data.end(), text.translatedKeyword.begin(), text.translatedKeyword.end());
            data.push_back(0);
            if (text.compressed) {
                const std::vector<std::uint8_t> packed = Deflated(text.text);
                data.insert(data.end(), packed.begin(), packed.end());
            } else {
                data.insert(data.end(), text.text.begin(), text.text.end());
            }
            chunk("iTXt", data);
            break;
        }
        }
    }
}

}  // namespace pngmill::detail
