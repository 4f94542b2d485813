// The inflater of the image data.
//
// ISA-L inflates two to three times as fast as zlib, but it is not zlib: it
// reads input ahead into its bit buffer, inflates ahead of the output asked
// for, may find a fault earlier or later in the stream, and checks the header
// differently. So ISA-L is used only where its outcome is known to be zlib's,
// and the decoder goes back to zlib for the image otherwise:
// - the zlib header: a preset dictionary, a window larger than 32 KiB, a
//   method other than deflate or a bad header check, and a first IDAT chunk
//   of fewer than two bytes, go to zlib from the start;
// - any fault ISA-L reports (zlib may report another, or the same one after
//   more or fewer bytes), and any error met while reading the image data;
// - data that ends before the image (ISA-L may hold back the last few
//   bytes it could inflate, where zlib gives them), and a stream that ends
//   long before the image's last byte (ISA-L is not checking its trailer
//   there, see ChooseChecksum);
// - an image whose last bytes may come from the chunk before the one ISA-L
//   made them from (see the decoder), which decides where reading stops;
// - a Huffman code zlib refuses as incomplete, where ISA-L's table shows it.
// Streams that cannot seek back use zlib alone.
//
// Not caught: an incomplete code whose unassigned patterns are all longer
// than ISA-L's first-level table (12 bits for literals and lengths, 10 for
// distances), an incomplete code of a block that starts and ends within
// one call and whose data never reaches an unassigned pattern, and an
// incomplete code for a block's code lengths (which ISA-L keeps nowhere to
// be looked at). zlib refuses such a stream; ISA-L decodes it. Encoders
// write complete codes.
#include "png/decode/image_inflater.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstring>
#include <limits>

#include "png/checksum/adler32.h"
#include "png/core/error.h"

namespace {

bool forceZlib = false;
std::uint64_t inflatedWithIsal = 0;

// The checks zlib's inflate makes of the two header bytes, all passed, and no
// preset dictionary.
bool IsalTakesHeader(std::uint8_t cmf, std::uint8_t flg)
{
    return (cmf * 256u + flg) % 31 == 0 && (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) + 8 <= 15 && (flg & 0x20) == 0;
}

// Whether ISA-L's decoding table may stand for a code zlib refuses. zlib
// refuses a Huffman code that leaves bit patterns unassigned (an incomplete
// code), except a single code of one bit; ISA-L takes it, and fails only if
// such a pattern comes. An unassigned pattern shows in ISA-L's table as a
// zero entry; a table all zero was never built (no Huffman block yet, or a
// distance code without codes, which zlib takes too).
template <class Entry, std::size_t N>
bool RefusedByZlib(const Entry (&table)[N])
{
    // This runs on every call, so on every IDAT chunk: the zeros are counted
    // in the entries' own width in sixteen independent counters, which the
    // compiler turns into vector compares with no chain from one to the next.
    constexpr std::size_t Lanes = 16;
    static_assert(N % Lanes == 0 && N <= std::numeric_limits<Entry>::max());
    Entry counts[Lanes] = {};
    for (std::size_t i = 0; i < N; i += Lanes)
        for (std::size_t k = 0; k < Lanes; ++k) counts[k] = static_cast<Entry>(counts[k] + (table[i + k] == 0 ? 1 : 0));
    std::size_t zeros = 0;
    for (const Entry count : counts) zeros += count;
    if (zeros == 0 || zeros == N) return false;
    if (zeros != N / 2) return true;
    Entry only = 0;
    for (const Entry entry : table) {
        if (entry == 0) continue;
        if (only != 0 && entry != only) return true;
        only = entry;
    }
    return false;
}

// The tables of the fixed code, which has unused codes zlib refuses only when
// they come (literal/length codes 286 and 287, distance codes 30 and 31): ISA-L's
// own, taken once from a stream of one empty fixed-code block.
struct FixedTables {
    decltype(inflate_huff_code_large::short_code_lookup) lit{};
    decltype(inflate_huff_code_small::short_code_lookup) dist{};
};

const FixedTables& FixedCodeTables()
{
    static const FixedTables tables = [] {
        FixedTables made;
        auto state = std::make_unique<inflate_state>();
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_ZLIB;
        std::uint8_t stream[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::uint8_t out[1];
        state->next_in = stream;
        state->avail_in = sizeof stream;
        state->next_out = out;
        state->avail_out = sizeof out;
        isal_inflate(state.get());
        std::memcpy(made.lit, state->lit_huff_code.short_code_lookup, sizeof made.lit);
        std::memcpy(made.dist, state->dist_huff_code.short_code_lookup, sizeof made.dist);
        return made;
    }();
    return tables;
}

bool IsFixedCode(const inflate_state& s)
{
    const FixedTables& fixed = FixedCodeTables();
    return std::memcmp(s.lit_huff_code.short_code_lookup, fixed.lit, sizeof fixed.lit) == 0 &&
           std::memcmp(s.dist_huff_code.short_code_lookup, fixed.dist, sizeof fixed.dist) == 0;
}

}  // namespace

bool IsalCodeMayBeRefusedByZlib(const inflate_state& s)
{
    return s.block_state != ISAL_BLOCK_TYPE0 &&
           (RefusedByZlib(s.lit_huff_code.short_code_lookup) || RefusedByZlib(s.dist_huff_code.short_code_lookup)) && !IsFixedCode(s);
}

void ForceZlibForImageData(bool force)
{
    forceZlib = force;
}

bool ZlibForcedForImageData()
{
    return forceZlib;
}

std::uint64_t ImagesInflatedWithIsal()
{
    return inflatedWithIsal;
}

void CountImageInflatedWithIsal()
{
    ++inflatedWithIsal;
}

ImageInflater::ImageInflater(bool mayUseIsal, std::uint64_t imageBytes)
    : mayUseIsal_(mayUseIsal && !forceZlib), imageBytes_(imageBytes)
{
}

ImageInflater::~ImageInflater()
{
    if (zlibStarted_) inflateEnd(zlib_.get());
}

void ImageInflater::Choose()
{
    if (mayUseIsal_ && avail_in >= 2 && IsalTakesHeader(next_in[0], next_in[1])) {
        // Not zeroed whole: of its 87 KB isal_inflate_init sets what ISA-L
        // reads before writing, and the rest (history, later tables) is
        // written before use, so pages a small image never needs are never
        // touched. The first-level tables are zeroed, as they are looked at
        // after every call, before any Huffman block may have built them.
        isal_.reset(new inflate_state);
        std::memset(isal_->lit_huff_code.short_code_lookup, 0, sizeof isal_->lit_huff_code.short_code_lookup);
        std::memset(isal_->dist_huff_code.short_code_lookup, 0, sizeof isal_->dist_huff_code.short_code_lookup);
        isal_inflate_init(isal_.get());
        isal_->crc_flag = ISAL_ZLIB;
        engine_ = Engine::Isal;
        return;
    }
    zlib_ = std::make_unique<z_stream_s>();
    *zlib_ = z_stream_s{};
    if (inflateInit(zlib_.get()) != Z_OK) pngmill::detail::Fail(pngmill::ErrorCode::OutOfMemory, "IDAT", 0, pngmill::detail::ZlibResultText(Z_MEM_ERROR));
    zlibStarted_ = true;
    engine_ = Engine::Zlib;
}

int ImageInflater::Inflate()
{
    if (engine_ == Engine::Undecided) {
        // zlib makes no progress without input, and says so.
        if (avail_in == 0) return Z_BUF_ERROR;
        Choose();
    }
    return engine_ == Engine::Isal ? InflateIsal(false) : InflateZlib();
}

int ImageInflater::InflateWithoutOutput()
{
    if (engine_ == Engine::Isal) return InflateIsal(true);
    std::uint8_t sink = 0;
    next_out = &sink;
    avail_out = 0;
    return InflateZlib();
}

int ImageInflater::InflateZlib()
{
    z_stream_s& z = *zlib_;
    z.next_in = next_in;
    z.avail_in = avail_in;
    z.next_out = next_out;
    z.avail_out = avail_out;
    const int result = inflate(&z, Z_NO_FLUSH);
    next_in = z.next_in;
    avail_in = z.avail_in;
    next_out = z.next_out;
    avail_out = z.avail_out;
    return result;
}

namespace {

// ISA-L keeps an Adler-32 with its low half one less (0 to start with).
std::uint32_t FromIsalAdler(std::uint32_t kept)
{
    const std::uint32_t low = kept & 0xFFFF;
    return (kept & 0xFFFF0000u) | (low == 65520 ? 0 : low + 1);
}

std::uint32_t ToIsalAdler(std::uint32_t adler)
{
    const std::uint32_t low = adler & 0xFFFF;
    return (adler & 0xFFFF0000u) | (low == 0 ? 65520 : low - 1);
}

}  // namespace

// ISA-L's own Adler-32 runs at a quarter to an eighth of the speed of ours
// (blocks of 32 bytes with AVX2, 64 with AVX-512), and took a twentieth of
// a decode. So between the zlib header and the stream's last stretch ISA-L
// inflates as raw deflate, and the checksum of each call's output is kept
// here, while the bytes are still in the cache. Where a call might reach the
// end of the stream (within a generous margin of the image's last byte, and
// from then on), ISA-L takes the checksum back and reads and checks the
// trailer itself, so the end of the stream is met as before. A stream that
// ends earlier than that, where ISA-L would not check its trailer, goes to
// zlib.
void ImageInflater::ChooseChecksum(bool withoutOutput)
{
    inflate_state& s = *isal_;
    if (!endMayCome_) {
        constexpr std::uint64_t Margin = 65536;
        const std::uint64_t inflated = Inflated();
        const std::uint64_t left = imageBytes_ > inflated ? imageBytes_ - inflated : 0;
        endMayCome_ = withoutOutput || left <= std::uint64_t{avail_out} + MostHeldAhead + Margin;
    }
    if (endMayCome_) {
        if (checksumKept_) {
            s.crc = ToIsalAdler(adler_);
            s.crc_flag = ISAL_ZLIB;
            checksumKept_ = false;
        }
    } else if (!checksumKept_ && s.wrapper_flag != 0) {
        // The header is read.
        adler_ = FromIsalAdler(s.crc);
        s.crc_flag = ISAL_DEFLATE;
        checksumKept_ = true;
    }
}

int ImageInflater::InflateIsal(bool withoutOutput)
{
    inflate_state& s = *isal_;
    ChooseChecksum(withoutOutput);
    // Without room for output ISA-L does not go on to the end of a block or
    // the checksum; with a little room it does, and what it puts there tells
    // that output would come next, where zlib stops.
    std::uint8_t spare[8];
    s.next_in = next_in;
    s.avail_in = avail_in;
    s.next_out = withoutOutput ? spare : next_out;
    s.avail_out = withoutOutput ? sizeof spare : avail_out;
    const unsigned inBefore = s.avail_in;
    const unsigned outBefore = s.avail_out;
    const std::int32_t bitsBefore = s.read_in_length;
    const std::int16_t heldBefore = s.tmp_in_size;
    const isal_block_state blockBefore = s.block_state;
    std::uint8_t* const outStart = s.next_out;
    const int result = isal_inflate(&s);
    next_in = s.next_in;
    avail_in = s.avail_in;
    const unsigned produced = outBefore - s.avail_out;
    if (checksumKept_) {
        adler_ = Adler32Update(adler_, outStart, produced);
        if (result == ISAL_DECOMP_OK && (s.block_state == ISAL_BLOCK_INPUT_DONE || s.block_state == ISAL_BLOCK_FINISH))
            throw DecodeAgainRowByRow{};
    }
    if (!withoutOutput) {
        next_out = s.next_out;
        avail_out = s.avail_out;
    }
    if (result != ISAL_DECOMP_OK) throw DecodeAgainRowByRow{};
    // The code of the block ISA-L stands in. A block that begins and ends
    // within one call (at most the 64 KiB input buffer, one chunk near the
    // image's end) is not seen here; encoders write no incomplete code, and
    // a damaged one that refuses its data fails on its own.
    // A call that took no bit, the one after each chunk, read no code: the
    // call before looked at the same one.
    const bool readNothing = produced == 0 && avail_in == inBefore && s.read_in_length == bitsBefore &&
                             s.tmp_in_size == heldBefore && s.block_state == blockBefore;
    if (!readNothing && s.block_state != ISAL_BLOCK_TYPE0 &&
        (RefusedByZlib(s.lit_huff_code.short_code_lookup) || RefusedByZlib(s.dist_huff_code.short_code_lookup)) &&
        !IsFixedCode(s))
        throw DecodeAgainRowByRow{};
    if (withoutOutput) {
        if (produced > 0) return Z_BUF_ERROR;
        if (s.block_state == ISAL_BLOCK_FINISH) return Z_STREAM_END;
        if (avail_in == 0) return Z_OK;
        throw DecodeAgainRowByRow{};
    }
    if (s.block_state == ISAL_BLOCK_FINISH) return Z_STREAM_END;
    if (produced > 0 || avail_in != inBefore) return Z_OK;
    // No progress although there was input and room: not what zlib would do.
    if (avail_in > 0 && avail_out > 0) throw DecodeAgainRowByRow{};
    return Z_BUF_ERROR;
}

const std::size_t ImageInflater::MostHeldAhead = sizeof(inflate_state::tmp_out_buffer) + 2 * ISAL_DEF_MAX_MATCH;

std::uint64_t ImageInflater::Inflated() const
{
    if (engine_ == Engine::Isal) {
        const inflate_state& s = *isal_;
        const std::int64_t held = static_cast<std::int64_t>(s.tmp_out_valid) - s.tmp_out_processed + s.copy_overflow_length +
                                  s.write_overflow_len;
        return s.total_out + static_cast<std::uint64_t>(held > 0 ? held : 0);
    }
    if (engine_ == Engine::Zlib) return zlib_->total_out;
    return 0;
}
