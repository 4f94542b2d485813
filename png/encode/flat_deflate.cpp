#include "png/encode/flat_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "png/core/invariant.h"

namespace pngmill::detail {

namespace {

constexpr std::size_t WindowBytes = 32768;
constexpr std::size_t MinMatch = 3;
constexpr std::size_t MaxMatch = 258;
// Literal/length symbols: bytes, the end of a block, lengths.
constexpr std::size_t LitLenSymbols = 286;
constexpr std::size_t DistanceSymbols = 30;
constexpr std::size_t LengthCodeSymbols = 19;
constexpr std::uint32_t EndOfBlock = 256;
// Tokens a block takes at most (four bytes each), whatever the piece's size.
constexpr std::size_t BlockTokens = 32768;

// RFC 1951 3.2.5: the lengths and distances each symbol starts at, and its
// extra bits.
constexpr std::array<std::uint16_t, 29> LengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// 3.2.7: the order in which the code lengths of the code-length code go out.
constexpr std::array<std::uint8_t, 19> LengthCodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct SymbolTables {
    std::array<std::uint8_t, MaxMatch + 1> lengthSymbol{};  // length - 257 of each length
    // Distances 1 to 256 at distance - 1; above, by (distance - 1) / 128,
    // where every symbol's range begins.
    std::array<std::uint8_t, 512> distanceSymbol{};
};

constexpr SymbolTables MakeSymbolTables()
{
    SymbolTables t;
    for (std::size_t s = 0; s < LengthBase.size(); ++s)
        for (std::size_t n = LengthBase[s]; n < LengthBase[s] + (std::size_t{1} << LengthExtra[s]) && n <= MaxMatch; ++n)
            t.lengthSymbol[n] = static_cast<std::uint8_t>(s);
    for (std::size_t s = 0; s < DistanceBase.size(); ++s) {
        const std::size_t first = DistanceBase[s], stop = first + (std::size_t{1} << DistanceExtra[s]);
        for (std::size_t d = first; d < stop; ++d) {
            if (d <= 256)
                t.distanceSymbol[d - 1] = static_cast<std::uint8_t>(s);
            else
                t.distanceSymbol[256 + ((d - 1) >> 7)] = static_cast<std::uint8_t>(s);
        }
    }
    return t;
}

constexpr SymbolTables Symbols = MakeSymbolTables();

inline unsigned DistanceSymbol(std::size_t distance)
{
    return distance <= 256 ? Symbols.distanceSymbol[distance - 1] : Symbols.distanceSymbol[256 + ((distance - 1) >> 7)];
}

// The extra bits of a distance and of a length (at most MaxMatch), worked
// out rather than looked up: the search asks at every place it tries, and
// two loads one after the other wait longer than a count of bits.
inline unsigned DistanceExtraBits(std::size_t distance)
{
    return distance <= 4 ? 0 : static_cast<unsigned>(std::bit_width(distance - 1)) - 2;
}
inline unsigned LengthExtraBits(std::size_t length)
{
    return length < 11 || length == MaxMatch ? 0 : static_cast<unsigned>(std::bit_width(length - 3)) - 3;
}

// A token: a literal byte (below 256), or a match as length << 16 | distance.
inline std::uint32_t MatchToken(std::size_t length, std::size_t distance)
{
    return static_cast<std::uint32_t>(length << 16 | distance);
}

struct Counts {
    std::array<std::uint32_t, LitLenSymbols> litLen{};
    std::array<std::uint32_t, DistanceSymbols> distance{};
};

inline std::uint64_t Load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Bytes a and b have in common from the start, at most max; b may run into a.
inline std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t max)
{
    std::size_t n = 0;
    // Rows that repeat make long matches: the C library's compare (as wide
    // as the processor has) for whole blocks while they last, of 1 KiB, then
    // of 256 bytes. A block's last word is looked at first, so that the block
    // the match ends in seldom costs a compare of its own. (Blocks of 4 KiB,
    // the last word looked at first, made a QR code 7 % slower.)
    if (max >= 256 && Load64(a + 248) == Load64(b + 248)) {
        while (n + 1024 <= max && Load64(a + n + 1016) == Load64(b + n + 1016) && std::memcmp(a + n, b + n, 1024) == 0) n += 1024;
        while (n + 256 <= max && std::memcmp(a + n, b + n, 256) == 0) n += 256;
    }
    while (n + 32 <= max) {
        const std::uint64_t diff = (Load64(a + n) ^ Load64(b + n)) | (Load64(a + n + 8) ^ Load64(b + n + 8)) |
                                   (Load64(a + n + 16) ^ Load64(b + n + 16)) | (Load64(a + n + 24) ^ Load64(b + n + 24));
        if (diff != 0) break;
        n += 32;
    }
    while (n + 8 <= max) {
        const std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return n + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
            else
                return n + static_cast<std::size_t>(std::countl_zero(diff)) / 8;
        }
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

inline void Store64(std::uint8_t* p, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Bits going out, held in locals: stores through a byte pointer may alias
// anything in memory, so a writer kept there is loaded and stored again at
// every put.
struct BitCursor {
    std::uint8_t* at;
    std::uint64_t bits;
    unsigned filled;
    void Put(std::uint64_t value, unsigned count)
    {
        bits |= value << filled;
        filled += count;
        Store64(at, bits);
        const unsigned whole = filled / 8;
        at += whole;
        bits >>= 8 * whole;
        filled %= 8;
    }
};

// Output bits, least significant first (3.1.1), into a buffer sized ahead:
// each Put stores a whole word and moves on by the whole bytes in it, so
// that fewer than 8 bits wait between Puts.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out), at_(out.size()) {}

    // For many puts in a row, within what was reserved; Take ends them.
    BitCursor Cursor() { return {out_.data() + at_, bits_, filled_}; }
    void Take(const BitCursor& cursor)
    {
        at_ = static_cast<std::size_t>(cursor.at - out_.data());
        bits_ = cursor.bits;
        filled_ = cursor.filled;
    }

    // Room for `bits` more bits, and the word a Put stores past them.
    void Reserve(std::uint64_t bits) { out_.resize(at_ + static_cast<std::size_t>(bits / 8) + 16); }
    // value < 2^count, count at most 56.
    void Put(std::uint64_t value, unsigned count)
    {
        PNG_INVARIANT(count <= 56 && value >> count == 0 && at_ + 8 <= out_.size());
        BitCursor cursor = Cursor();
        cursor.Put(value, count);
        Take(cursor);
    }
    // Bits past the last whole byte.
    unsigned BitsInByte() const { return filled_; }
    void AlignToByte()
    {
        if (filled_ != 0) Put(0, 8 - filled_);
    }
    // After AlignToByte.
    void PutBytes(const std::uint8_t* bytes, std::size_t count)
    {
        PNG_INVARIANT(filled_ == 0 && at_ + count <= out_.size());
        std::memcpy(out_.data() + at_, bytes, count);
        at_ += count;
    }
    // Pads the last byte with zero bits and trims the buffer to the output.
    void Finish()
    {
        AlignToByte();
        out_.resize(at_);
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t at_;
    std::uint64_t bits_ = 0;
    unsigned filled_ = 0;
};

constexpr std::array<std::uint8_t, 256> MakeByteReversal()
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
        t[i] = static_cast<std::uint8_t>(r);
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> ByteReversal = MakeByteReversal();

// 3.2.2: the codes of a canonical Huffman code from its lengths, their bits
// reversed to go out least significant first.
template <std::size_t N>
void CanonicalCodes(const std::array<std::uint8_t, N>& lengths, std::array<std::uint16_t, N>& codes)
{
    // Unused symbols (most) go uncounted: a count stored and loaded again
    // symbol after symbol waits on itself.
    std::array<std::uint16_t, 16> count{};
    for (std::uint8_t length : lengths)
        if (length != 0) ++count[length];
    std::array<std::uint16_t, 16> next{};
    unsigned code = 0;
    for (std::size_t bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = static_cast<std::uint16_t>(code);
    }
    for (std::size_t s = 0; s < N; ++s) {
        const unsigned length = lengths[s];
        if (length == 0) {
            codes[s] = 0;
            continue;
        }
        const unsigned value = next[length]++;
        const unsigned reversed = unsigned{ByteReversal[value & 0xFF]} << 8 | ByteReversal[value >> 8];
        codes[s] = static_cast<std::uint16_t>(reversed >> (16 - length));
    }
}

template <std::size_t N>
struct HuffmanCode {
    std::array<std::uint8_t, N> lengths{};
    std::array<std::uint16_t, N> codes{};
};

// 3.2.6: the fixed code's lengths.
struct FixedCodes {
    HuffmanCode<288> litLen;
    HuffmanCode<32> distance;
    FixedCodes()
    {
        for (std::size_t s = 0; s < 288; ++s) litLen.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        distance.lengths.fill(5);
        CanonicalCodes(litLen.lengths, litLen.codes);
        CanonicalCodes(distance.lengths, distance.codes);
    }
};

const FixedCodes& Fixed()
{
    static const FixedCodes codes;
    return codes;
}

// A code length or a repeat (16: the last length 3 to 6 times, 17: 3 to 10
// zeros, 18: 11 to 138 zeros) with its extra bits' value.
struct LengthToken {
    std::uint8_t symbol;
    std::uint8_t extra;
};
constexpr std::array<std::uint8_t, LengthCodeSymbols> LengthTokenExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// 3.2.7: lengths as code-length symbols, runs of one length shortened.
void RunLengths(const std::uint8_t* lengths, std::size_t count, LengthToken* out, std::size_t& used)
{
    for (std::size_t i = 0; i < count;) {
        const std::uint8_t length = lengths[i];
        std::size_t run = 1;
        while (i + run < count && lengths[i + run] == length) ++run;
        i += run;
        if (length == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138))
                out[used++] = {18, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11)};
            if (run >= 3) {
                out[used++] = {17, static_cast<std::uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            out[used++] = {length, 0};
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6))
                out[used++] = {16, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3)};
        }
        for (; run > 0; --run) out[used++] = {length, 0};
    }
}

// A block's dynamic code, worked out before it goes out.
struct DynamicPlan {
    HuffmanCode<LitLenSymbols> litLen;
    HuffmanCode<DistanceSymbols> distance;
    HuffmanCode<LengthCodeSymbols> lengthCode;
    std::size_t litLenCount = 257;
    std::size_t distanceCount = 1;
    std::size_t lengthCodeCount = 4;
    std::array<LengthToken, LitLenSymbols + DistanceSymbols> header{};
    std::size_t headerTokens = 0;
};

// Bits of the symbols' extra bits in a block of these counts.
std::uint64_t ExtraBits(const Counts& counts)
{
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < LengthExtra.size(); ++s) bits += std::uint64_t{counts.litLen[257 + s]} * LengthExtra[s];
    for (std::size_t s = 0; s < DistanceSymbols; ++s) bits += std::uint64_t{counts.distance[s]} * DistanceExtra[s];
    return bits;
}

template <std::size_t N, std::size_t M>
std::uint64_t CodedBits(const std::array<std::uint32_t, N>& counts, const std::array<std::uint8_t, M>& lengths)
{
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < N; ++s) bits += std::uint64_t{counts[s]} * lengths[s];
    return bits;
}

// The plan, and the block's bits with it (the 3-bit block header included).
std::uint64_t PlanDynamic(const Counts& counts, DynamicPlan& plan)
{
    LimitedCodeLengths(counts.litLen, 15, plan.litLen.lengths);
    LimitedCodeLengths(counts.distance, 15, plan.distance.lengths);
    plan.litLenCount = LitLenSymbols;
    while (plan.litLenCount > 257 && plan.litLen.lengths[plan.litLenCount - 1] == 0) --plan.litLenCount;
    plan.distanceCount = DistanceSymbols;
    while (plan.distanceCount > 1 && plan.distance.lengths[plan.distanceCount - 1] == 0) --plan.distanceCount;
    // The two lists' runs apart: a repeat may run from one into the other,
    // but not every decoder has been seen to take that.
    plan.headerTokens = 0;
    RunLengths(plan.litLen.lengths.data(), plan.litLenCount, plan.header.data(), plan.headerTokens);
    RunLengths(plan.distance.lengths.data(), plan.distanceCount, plan.header.data(), plan.headerTokens);
    std::array<std::uint32_t, LengthCodeSymbols> lengthCounts{};
    for (std::size_t i = 0; i < plan.headerTokens; ++i) ++lengthCounts[plan.header[i].symbol];
    LimitedCodeLengths(lengthCounts, 7, plan.lengthCode.lengths);
    plan.lengthCodeCount = LengthCodeSymbols;
    while (plan.lengthCodeCount > 4 && plan.lengthCode.lengths[LengthCodeOrder[plan.lengthCodeCount - 1]] == 0) --plan.lengthCodeCount;
    CanonicalCodes(plan.litLen.lengths, plan.litLen.codes);
    CanonicalCodes(plan.distance.lengths, plan.distance.codes);
    CanonicalCodes(plan.lengthCode.lengths, plan.lengthCode.codes);

    std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * plan.lengthCodeCount;
    for (std::size_t s = 0; s < LengthCodeSymbols; ++s)
        bits += std::uint64_t{lengthCounts[s]} * plan.lengthCode.lengths[s];
    for (std::size_t i = 0; i < plan.headerTokens; ++i) bits += LengthTokenExtraBits[plan.header[i].symbol];
    return bits + CodedBits(counts.litLen, plan.litLen.lengths) + CodedBits(counts.distance, plan.distance.lengths) + ExtraBits(counts);
}

std::uint64_t FixedBits(const Counts& counts)
{
    const FixedCodes& fixed = Fixed();
    std::uint64_t bits = 3 + ExtraBits(counts);
    for (std::size_t s = 0; s < LitLenSymbols; ++s) bits += std::uint64_t{counts.litLen[s]} * fixed.litLen.lengths[s];
    for (std::size_t s = 0; s < DistanceSymbols; ++s) bits += std::uint64_t{counts.distance[s]} * 5;
    return bits;
}

constexpr std::size_t StoredMax = 65535;

// Stored blocks of `bytes`, from a bit position `bitsInByte` past a byte.
std::uint64_t StoredBits(std::size_t bytes, unsigned bitsInByte)
{
    const std::size_t blocks = bytes == 0 ? 1 : (bytes + StoredMax - 1) / StoredMax;
    // The first block's header and padding; each later one starts on a byte.
    const std::uint64_t first = 3 + (8 - (bitsInByte + 3) % 8) % 8;
    return first + (blocks - 1) * 8 + blocks * 32 + std::uint64_t{8} * bytes;
}

template <std::size_t L, std::size_t D>
void PutTokens(BitWriter& out, std::span<const std::uint32_t> tokens, const HuffmanCode<L>& litLen, const HuffmanCode<D>& distance)
{
    BitCursor cursor = out.Cursor();
    // Rows that repeat make runs of one token: its bits are made once.
    std::uint32_t last = 0xFFFFFFFFu;
    std::uint64_t lastValue = 0;
    unsigned lastCount = 0;
    for (const std::uint32_t token : tokens) {
        if (token < 256) {
            cursor.Put(litLen.codes[token], litLen.lengths[token]);
            continue;
        }
        if (token == last) {
            cursor.Put(lastValue, lastCount);
            continue;
        }
        // The length's code and extra bits, then the distance's: 48 bits at most.
        const std::size_t length = token >> 16, dist = token & 0xFFFF;
        const unsigned ls = Symbols.lengthSymbol[length], symbol = 257 + ls;
        const unsigned ds = DistanceSymbol(dist);
        const unsigned lengthBits = litLen.lengths[symbol] + LengthExtra[ls];
        const std::uint64_t lengthPart = litLen.codes[symbol] | std::uint64_t{length - LengthBase[ls]} << litLen.lengths[symbol];
        const std::uint64_t distancePart = distance.codes[ds] | std::uint64_t{dist - DistanceBase[ds]} << distance.lengths[ds];
        last = token;
        lastValue = lengthPart | distancePart << lengthBits;
        lastCount = lengthBits + distance.lengths[ds] + DistanceExtra[ds];
        cursor.Put(lastValue, lastCount);
    }
    cursor.Put(litLen.codes[EndOfBlock], litLen.lengths[EndOfBlock]);
    out.Take(cursor);
}

// One block of the tokens (which stand for `raw`): dynamic, fixed or stored,
// whichever is smallest.
void PutBlock(BitWriter& out, std::span<const std::uint32_t> tokens, Counts& counts, std::span<const std::uint8_t> raw, bool final)
{
    counts.litLen[EndOfBlock] = 1;
    DynamicPlan plan;
    const std::uint64_t dynamicBits = PlanDynamic(counts, plan);
    const std::uint64_t fixedBits = FixedBits(counts);
    const std::uint64_t storedBits = StoredBits(raw.size(), out.BitsInByte());
    if (storedBits < dynamicBits && storedBits < fixedBits) {
        out.Reserve(storedBits);
        std::size_t at = 0;
        do {
            const std::size_t size = std::min(raw.size() - at, StoredMax);
            const bool lastBlock = at + size == raw.size();
            out.Put(final && lastBlock ? 1 : 0, 3);
            out.AlignToByte();
            out.Put(size | (~size & 0xFFFF) << 16, 32);
            out.PutBytes(raw.data() + at, size);
            at += size;
        } while (at < raw.size());
        return;
    }
    if (fixedBits <= dynamicBits) {
        out.Reserve(fixedBits);
        out.Put((final ? 1 : 0) | 1 << 1, 3);
        PutTokens(out, tokens, Fixed().litLen, Fixed().distance);
        return;
    }
    out.Reserve(dynamicBits);
    out.Put((final ? 1 : 0) | 2 << 1, 3);
    out.Put(plan.litLenCount - 257, 5);
    out.Put(plan.distanceCount - 1, 5);
    out.Put(plan.lengthCodeCount - 4, 4);
    for (std::size_t i = 0; i < plan.lengthCodeCount; ++i) out.Put(plan.lengthCode.lengths[LengthCodeOrder[i]], 3);
    for (std::size_t i = 0; i < plan.headerTokens; ++i) {
        const LengthToken t = plan.header[i];
        out.Put(plan.lengthCode.codes[t.symbol], plan.lengthCode.lengths[t.symbol]);
        if (LengthTokenExtraBits[t.symbol] != 0) out.Put(t.extra, LengthTokenExtraBits[t.symbol]);
    }
    PutTokens(out, tokens, plan.litLen, plan.distance);
}

// The tokens of the bytes, block by block.
class Tokenizer {
public:
    Tokenizer(std::span<const std::uint8_t> window, std::size_t start, std::span<const RowRun> rows, bool last, FlatWorkspace& work,
              BitWriter& out)
        : w_(window.data()), end_(window.size()), start_(start), runs_(rows), last_(last), work_(work), out_(out), blockStart_(start), rowEnd_(start), scanAt_(start)
    {
        NextCopies();
        // A token stands for a byte or more.
        work_.tokens.clear();
        work_.tokens.reserve(std::min(BlockTokens, window.size() - start) + 1);
    }

    // The row size at p, once p is past the rows before.
    std::size_t RowAt(std::size_t p)
    {
        while (p >= rowEnd_) {
            while (run_ < runs_.size() && (runs_[run_].bytes == 0 || usedOfRun_ == runs_[run_].count)) {
                ++run_;
                usedOfRun_ = 0;
            }
            if (run_ == runs_.size()) {
                rowBytes_ = 0;
                rowEnd_ = end_;
                break;
            }
            // Past a long match, many rows at once: as many of the run's as
            // reach the row p is in.
            rowBytes_ = runs_[run_].bytes;
            const std::size_t rows = std::min((p - rowEnd_) / rowBytes_ + 1, runs_[run_].count - usedOfRun_);
            rowEnd_ += rows * rowBytes_;
            usedOfRun_ += rows;
        }
        return rowBytes_;
    }

    // The run of copies (rows told to be the row before again) that p is
    // in, or the first after it: [knownFrom_, knownTo_), of rows of
    // knownBytes_; both the end where there is none. Asked at places that
    // mostly grow: one asked behind the last may be told a later run, which
    // only costs a compare.
    void KnownAt(std::size_t p)
    {
        while (knownTo_ <= p && knownFrom_ < end_) NextCopies();
    }
    std::size_t knownFrom_ = 0, knownTo_ = 0, knownBytes_ = 0;

    void Literal(std::size_t p)
    {
        const std::uint8_t byte = w_[p];
        work_.tokens.push_back(byte);
        ++counts_.litLen[byte];
        if (work_.tokens.size() >= BlockTokens) EndBlock(p + 1, false);
    }

    // length bytes from p, a copy of those `distance` back; lengths above the
    // longest match go as several.
    void Match(std::size_t p, std::size_t length, std::size_t distance)
    {
        PNG_INVARIANT(length >= MinMatch && distance >= 1 && distance <= WindowBytes && distance <= p && p + length <= end_);
        PNG_INVARIANT(std::memcmp(w_ + p, w_ + p - distance, std::min(length, distance)) == 0);
        const unsigned ds = DistanceSymbol(distance);
        while (length > 0) {
            std::size_t part = std::min(length, MaxMatch);
            // Never leave a tail too short to be a match.
            if (length - part != 0 && length - part < MinMatch) part = length - MinMatch;
            work_.tokens.push_back(MatchToken(part, distance));
            ++counts_.litLen[257 + Symbols.lengthSymbol[part]];
            ++counts_.distance[ds];
            p += part;
            length -= part;
            if (work_.tokens.size() >= BlockTokens) EndBlock(p, false);
        }
    }

    // The block of the tokens so far, ending at byte p.
    void EndBlock(std::size_t p, bool final)
    {
        PutBlock(out_, work_.tokens, counts_, std::span<const std::uint8_t>(w_ + blockStart_, p - blockStart_), final);
        counts_ = Counts{};
        work_.tokens.clear();
        blockStart_ = p;
    }

    void Finish()
    {
        if (blockStart_ < end_ || last_) EndBlock(end_, last_);
        if (!last_) {
            // An empty stored block: the output ends on a byte.
            out_.Reserve(3 + 7 + 32);
            out_.Put(0, 3);
            out_.AlignToByte();
            out_.Put(0xFFFF0000u, 32);
        }
        out_.Finish();
    }

    std::span<const RowRun> Runs() const { return runs_; }

    const std::uint8_t* w_;
    std::size_t end_;
    std::size_t start_;

private:
    std::span<const RowRun> runs_;
    bool last_;
    FlatWorkspace& work_;
    BitWriter& out_;
    Counts counts_;
    std::size_t blockStart_;
    std::size_t run_ = 0, usedOfRun_ = 0;
    std::size_t rowEnd_, rowBytes_ = 0;
    void NextCopies()
    {
        knownFrom_ = knownTo_ = end_;
        while (scanRun_ < runs_.size()) {
            const RowRun& run = runs_[scanRun_++];
            const std::size_t from = scanAt_;
            scanAt_ += run.bytes * run.count;
            if (run.copies && run.count != 0 && from < end_) {
                knownFrom_ = from;
                knownTo_ = std::min(scanAt_, end_);
                knownBytes_ = run.bytes;
                return;
            }
        }
    }
    // Where NextCopies goes on from: the next run, and the place it starts at.
    std::size_t scanRun_ = 0, scanAt_;
};

// The bytes a hash is taken of; a match found by it is at least as long.
constexpr std::size_t HashBytes = 8;

// The hash of the first `bytes` (1 to 8) of the 8 at p.
inline std::size_t HashOf(const std::uint8_t* p, unsigned bits, unsigned bytes)
{
    const std::uint64_t first = std::endian::native == std::endian::little ? Load64(p) << (64 - 8 * bytes) : Load64(p) >> (64 - 8 * bytes);
    return static_cast<std::size_t>((first * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// What a match saves, roughly, in half bits: on flat rows a byte costs about
// a bit whichever way it goes, so a longer match saves that much more, and a
// farther one costs its extra bits.
inline long MatchScore(std::size_t length, std::size_t distance)
{
    return static_cast<long>(length) - DistanceExtraBits(distance) - LengthExtraBits(std::min(length, MaxMatch));
}

// Far matches must be longer to pay for their distance's extra bits.
inline bool FarMatchPays(std::size_t length, std::size_t distance)
{
    return length >= 5 || (length == 4 && distance <= 4096) || (length == 3 && distance <= 64);
}

// How far the search goes.
struct Search {
    unsigned hashBits;
    unsigned maxChain;       // earlier places of a hash looked at
    std::size_t goodEnough;  // a match this long is taken as it is
    bool lazy;               // a match is put off by a byte where the next is longer
    bool wholeDictionary;    // the bytes before are all looked back at, else their last row
    unsigned hashed;         // the bytes a place's hash is of
};

constexpr Search QuickSearch{12, 4, 32, false, false, 8};
constexpr Search ThoroughSearch{14, 32, 64, true, true, 8};

template <Search S>
class Parser {
public:
    Parser(Tokenizer& t, std::size_t start, FlatWorkspace& work) : t_(t), w_(t.w_), end_(t.end_), start_(start)
    {
        work.head.assign(std::size_t{1} << S.hashBits, 0);
        if (!work.chain) work.chain.reset(new std::uint32_t[WindowBytes]);
        head_ = work.head.data();
        chain_ = work.chain.get();
        literalHalfBits_ = LiteralHalfBits();
    }

    void Run()
    {
        std::size_t from = start_ > WindowBytes ? start_ - WindowBytes : 0;
        if (!S.wholeDictionary) from = start_ - std::min(start_, t_.RowAt(start_) + HashBytes);
        for (std::size_t q = from; q < start_; ++q) Insert(q);
        std::size_t p = start_;
        std::size_t distance = 0;
        std::size_t best = Find(p, distance);
        while (p < end_) {
            if (best == 0) {
                t_.Literal(p++);
                if (p < end_) best = Find(p, distance);
                continue;
            }
            std::size_t inserted = p + 1;
            if (S.lazy && best < S.goodEnough && p + 1 < end_) {
                std::size_t nextDistance = 0;
                const std::size_t next = Find(p + 1, nextDistance);
                // The literal the wait costs, a few bits.
                constexpr long T = 4;
                if (next > best && MatchScore(next, nextDistance) > MatchScore(best, distance) + T) {
                    t_.Literal(p++);
                    best = next;
                    distance = nextDistance;
                    continue;
                }
                inserted = p + 2;
            }
            t_.Match(p, best, distance);
            InsertMatched(p, inserted, p + best, distance);
            p += best;
            if (p < end_) best = Find(p, distance);
        }
    }

private:
    void Insert(std::size_t q)
    {
        if (q + HashBytes > end_) return;
        const std::size_t h = HashOf(w_ + q, S.hashBits, S.hashed);
        chain_[q & (WindowBytes - 1)] = head_[h];
        head_[h] = static_cast<std::uint32_t>(q + 1);
    }

    // The bytes of a match from p to `stop` (from `from` on) are places later matches
    // may start from, but not all are worth the time: inside a run of one
    // byte every place looks the same, and a long match one row back (rows
    // that repeat) is only noted: the places of the row it copies are in,
    // and Find moves a match with them to the last copy, which the next row
    // that is not a copy is likelier to look like, and which is nearer.
    void InsertMatched(std::size_t p, std::size_t from, std::size_t stop, std::size_t distance)
    {
        std::size_t tail = stop - from;
        if (distance == 1) {
            tail = HashBytes;
        } else if (stop - from > 2 * MaxMatch && distance == t_.RowAt(stop - 1)) {
            tail = HashBytes;
            copiesFrom_ = p - distance;
            copiesPeriod_ = distance;
            copiesCount_ = (stop - copiesFrom_) / distance;
            copiesPart_ = (stop - copiesFrom_) % distance;
        }
        std::size_t q = std::max(from, stop - std::min(stop, tail));
        // Two places at a time, both heads loaded before either is stored:
        // a load of the table after each store to it waits on the store,
        // place by place. Where the two places have one hash, the second
        // links to the first.
        const std::size_t hashedStop = std::min(stop, end_ - std::min(end_, HashBytes - 1));
        for (; q + 2 <= hashedStop; q += 2) {
            const std::size_t h0 = HashOf(w_ + q, S.hashBits, S.hashed), h1 = HashOf(w_ + q + 1, S.hashBits, S.hashed);
            const std::uint32_t link0 = head_[h0], link1 = head_[h1];
            chain_[q & (WindowBytes - 1)] = link0;
            chain_[(q + 1) & (WindowBytes - 1)] = h1 == h0 ? static_cast<std::uint32_t>(q + 1) : link1;
            head_[h0] = static_cast<std::uint32_t>(q + 1);
            head_[h1] = static_cast<std::uint32_t>(q + 2);
        }
        for (; q < stop; ++q) Insert(q);
    }

    // The length of the match at c, which has the 8 bytes at p in common
    // where `diff` (the first 8 bytes' exclusive or) is 0.
    std::size_t LengthAt(std::size_t p, std::size_t c, std::uint64_t diff, std::size_t max) const
    {
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return std::min<std::size_t>(static_cast<std::size_t>(std::countr_zero(diff)) / 8, max);
            else
                return std::min<std::size_t>(static_cast<std::size_t>(std::countl_zero(diff)) / 8, max);
        }
        return max <= 8 ? max : 8 + MatchLength(w_ + p + 8, w_ + c + 8, max - 8);
    }

    // The match one row back from p, of at most `left` bytes, whose first
    // 8 are the row above's: rows told to be copies of the row before are
    // not compared again.
    std::size_t AboveLength(std::size_t p, std::size_t above, std::size_t left)
    {
        std::size_t n = 0;
        for (;;) {
            const std::size_t at = p + n;
            t_.KnownAt(at);
            if (t_.knownFrom_ <= at && at < t_.knownTo_ && t_.knownBytes_ == above) {
                n = std::min(left, t_.knownTo_ - p);
                if (n == left) return n;
                continue;
            }
            // Compared as far as the next copies, if the match gets there.
            const std::size_t until = std::min(left, (t_.knownFrom_ > at ? t_.knownFrom_ : end_) - p);
            n += MatchLength(w_ + at, w_ + at - above, until - n);
            if (n < until || until == left) return n;
        }
    }

    // The match at c, where it is the best so far: longer, and by its score.
    void Try(std::size_t p, std::uint64_t here, std::size_t c, std::size_t max, std::size_t& best, std::size_t& distance,
             long& bestScore) const
    {
        const std::size_t d = p - c;
        if (d > WindowBytes) return;
        // Only a longer match can be better: one that has the byte at the
        // best length in common, which one compare tells.
        if (best >= max || w_[c + best] != w_[p + best]) return;
        const std::size_t n = LengthAt(p, c, here ^ Load64(w_ + c), max);
        if (n <= best || !FarMatchPays(n, d) || !Pays(n, d)) return;
        const long score = MatchScore(n, d);
        if (best != 0 && score <= bestScore) return;
        best = n;
        distance = d;
        bestScore = score;
    }

    // The best match at p (and p inserted), 0 where none pays.
    std::size_t Find(std::size_t p, std::size_t& distance)
    {
        const std::size_t left = end_ - p;
        if (left < HashBytes) return FindNearEnd(p, distance);
        const std::uint64_t here = Load64(w_ + p);
        std::size_t best = 0;
        long bestScore = 0;
        const std::size_t above = t_.RowAt(p);
        if (above - 1 < std::min(p, WindowBytes)) {
            const std::uint64_t diff = here ^ Load64(w_ + p - above);
            const std::size_t n = diff != 0 ? LengthAt(p, p - above, diff, left) : AboveLength(p, above, left);
            if (n >= MinMatch && Pays(n, above)) {
                best = n;
                distance = above;
                bestScore = MatchScore(n, above);
            }
        }
        // A run of one byte, whose distance costs no extra bits.
        if (p >= 1 && best < left) {
            const std::size_t run = LengthAt(p, p - 1, here ^ Load64(w_ + p - 1), left);
            if (run >= MinMatch && Pays(run, 1) && (best == 0 || MatchScore(run, 1) >= bestScore)) {
                best = run;
                distance = 1;
                bestScore = MatchScore(run, 1);
            }
        }
        const std::size_t h = HashOf(w_ + p, S.hashBits, S.hashed);
        std::size_t candidate = head_[h];
        chain_[p & (WindowBytes - 1)] = head_[h];
        head_[h] = static_cast<std::uint32_t>(p + 1);
        const std::size_t max = std::min(left, MaxMatch);
        for (unsigned steps = 0; candidate != 0 && best < S.goodEnough && steps < S.maxChain; ++steps) {
            const std::size_t c = candidate - 1;
            // The same bytes in the last copy of their row first.
            if (c - copiesFrom_ < copiesPeriod_) {
                const std::size_t copies = c - copiesFrom_ < copiesPart_ ? copiesCount_ : copiesCount_ - 1;
                if (copies > 0) Try(p, here, c + copies * copiesPeriod_, max, best, distance, bestScore);
            }
            if (p - c > WindowBytes) break;
            // Places come nearest first: a farther one must be longer.
            Try(p, here, c, max, best, distance, bestScore);
            const std::size_t next = chain_[c & (WindowBytes - 1)];
            // A stale link (the slot taken again since) would point forward.
            if (next >= candidate) break;
            candidate = next;
        }
        return best;
    }

    // The last bytes, too few for a hash: runs and the row above alone.
    std::size_t FindNearEnd(std::size_t p, std::size_t& distance) const
    {
        const std::size_t left = end_ - p;
        std::size_t best = 0;
        const std::size_t above = t_.RowAt(p);
        for (const std::size_t d : {above, std::size_t{1}}) {
            if (d == 0 || d > p || d > WindowBytes) continue;
            const std::size_t n = MatchLength(w_ + p, w_ + p - d, left);
            if (n >= MinMatch && n > best) {
                best = n;
                distance = d;
            }
        }
        return best;
    }

    // Whether a row is the row above again, as far as a few words of it
    // tell: enough to pass over such rows when choosing rows to sample.
    static bool LooksLikeRowAbove(const std::uint8_t* row, std::size_t bytes)
    {
        if (bytes < 32) return std::memcmp(row, row - bytes, bytes) == 0;
        const std::uint8_t* above = row - bytes;
        const std::size_t third = bytes / 3;
        return Load64(row) == Load64(above) && Load64(row + third) == Load64(above + third) &&
               Load64(row + 2 * third) == Load64(above + 2 * third) && Load64(row + bytes - 8) == Load64(above + bytes - 8);
    }

    // What a literal costs, in half bits, from the spread of the bytes of a
    // few rows through the piece that are not the row above again (those go
    // as matches): about a bit where two bytes make up the rows (a QR code's
    // modules), some where a drawing has a few colours, a byte at most.
    long LiteralHalfBits() const
    {
        constexpr std::size_t SampleRows = 8, MostBytes = 1024;
        std::array<std::array<std::uint32_t, 256>, 4> seen{};
        std::size_t counted = 0;
        std::size_t rowStart = start_, rowsLeft = 0;
        for (const RowRun& run : t_.Runs()) rowsLeft += run.bytes == 0 ? 0 : run.count;
        const std::size_t every = std::max<std::size_t>(1, rowsLeft / SampleRows);
        // Row `index` (of all) starts at rowStart; the next one sampled is
        // `wanted`, or the first after it that is not its row above again.
        std::size_t index = 0, wanted = 0;
        for (const RowRun& run : t_.Runs()) {
            if (run.bytes == 0) continue;
            const std::size_t runEnd = index + run.count;
            while (counted < MostBytes && wanted < runEnd) {
                const std::size_t at = rowStart + (wanted - index) * run.bytes;
                if (at + run.bytes > end_) break;
                const std::uint8_t* row = w_ + at;
                if (at >= run.bytes && LooksLikeRowAbove(row, run.bytes)) {
                    ++wanted;
                    continue;
                }
                // Four tables in turn: a row of one byte would otherwise
                // wait on its one count byte after byte.
                const std::size_t take = std::min(run.bytes, MostBytes - counted);
                std::size_t b = 0;
                for (; b + 4 <= take; b += 4) {
                    ++seen[0][row[b]];
                    ++seen[1][row[b + 1]];
                    ++seen[2][row[b + 2]];
                    ++seen[3][row[b + 3]];
                }
                for (; b < take; ++b) ++seen[0][row[b]];
                counted += take;
                wanted = std::max(wanted + 1, (wanted / every + 1) * every);
            }
            rowStart += run.count * run.bytes;
            index = runEnd;
        }
        if (counted == 0) return 16;
        double bits = 0;
        for (std::size_t v = 0; v < 256; ++v) {
            const std::uint32_t n = seen[0][v] + seen[1][v] + seen[2][v] + seen[3][v];
            if (n != 0) bits -= n * std::log2(static_cast<double>(n) / static_cast<double>(counted));
        }
        return std::clamp<long>(std::lround(2 * bits / static_cast<double>(counted)), 2, 16);
    }

    // Whether a match costs fewer bits than its bytes as literals: its two
    // symbols (about six bits together, where a few matches make most of the
    // block) and their extra bits.
    bool Pays(std::size_t length, std::size_t distance) const
    {
        constexpr long SymbolBits = 6;
        const long cost = 2 * (SymbolBits + DistanceExtraBits(distance) + LengthExtraBits(std::min(length, MaxMatch)));
        return static_cast<long>(length) * literalHalfBits_ >= cost;
    }

    Tokenizer& t_;
    const std::uint8_t* w_;
    std::size_t end_;
    std::size_t start_;
    long literalHalfBits_ = 16;
    std::uint32_t* head_;
    std::uint32_t* chain_;
    // The latest run of rows that repeat: the row at copiesFrom_, of
    // copiesPeriod_ bytes, is followed by copiesCount_ - 1 whole copies and
    // copiesPart_ bytes of one more.
    std::size_t copiesFrom_ = 0, copiesPeriod_ = 0, copiesCount_ = 0, copiesPart_ = 0;
};

}  // namespace

void LimitedCodeLengths(std::span<const std::uint32_t> counts, unsigned limit, std::span<std::uint8_t> lengths)
{
    constexpr std::size_t MaxSymbols = 288;
    PNG_INVARIANT(counts.size() <= MaxSymbols && lengths.size() >= counts.size() && limit >= 1 && limit <= 15);
    std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});
    std::array<std::uint16_t, MaxSymbols> symbols;
    std::size_t n = 0;
    for (std::size_t s = 0; s < counts.size(); ++s)
        if (counts[s] != 0) symbols[n++] = static_cast<std::uint16_t>(s);
    // A code of one symbol is not complete: a second, unused, comes in.
    for (std::size_t s = 0; n < 2 && s < counts.size(); ++s)
        if (counts[s] == 0) symbols[n++] = static_cast<std::uint16_t>(s);
    if (n < 2) {
        if (n == 1) lengths[symbols[0]] = 1;
        return;
    }
    PNG_INVARIANT((std::size_t{1} << limit) >= n);
    std::sort(symbols.begin(), symbols.begin() + static_cast<std::ptrdiff_t>(n), [&](std::uint16_t a, std::uint16_t b) {
        return counts[a] != counts[b] ? counts[a] < counts[b] : a < b;
    });
    // Huffman's code first, which is optimal where it keeps to the limit:
    // the two lightest of the symbols and the pairs made so far paired, the
    // pairs made in order of weight (so a queue of them suffices).
    {
        std::array<std::uint64_t, MaxSymbols> pairWeight;
        std::array<std::uint16_t, 2 * MaxSymbols> parent;  // symbols' slots, then the pairs' (n + k)
        std::size_t leaf = 0, first = 0;
        const auto lightest = [&](std::size_t made) {
            if (leaf < n && (first == made || std::uint64_t{counts[symbols[leaf]]} <= pairWeight[first])) {
                const std::size_t i = leaf++;
                return std::pair{i, std::uint64_t{counts[symbols[i]]}};
            }
            const std::size_t k = first++;
            return std::pair{n + k, pairWeight[k]};
        };
        for (std::size_t made = 0; made + 1 < n; ++made) {
            const auto a = lightest(made);
            const auto b = lightest(made);
            pairWeight[made] = a.second + b.second;
            parent[a.first] = static_cast<std::uint16_t>(made);
            parent[b.first] = static_cast<std::uint16_t>(made);
        }
        // Depths from the root, the last pair made, down.
        std::array<std::uint8_t, MaxSymbols> pairDepth;
        pairDepth[n - 2] = 0;
        for (std::size_t k = n - 2; k-- > 0;) pairDepth[k] = static_cast<std::uint8_t>(std::min<unsigned>(pairDepth[parent[n + k]] + 1, 255));
        unsigned deepest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned depth = pairDepth[parent[i]] + 1u;
            lengths[symbols[i]] = static_cast<std::uint8_t>(std::min(depth, 255u));
            deepest = std::max(deepest, depth);
        }
        if (deepest <= limit) return;
        for (std::size_t i = 0; i < n; ++i) lengths[symbols[i]] = 0;
    }
    // Package-merge: the list of the deepest level is the symbols; each level
    // above merges them with the pairs of the list below, lightest first. The
    // first 2n - 2 items of the top list are the code: a symbol's length is
    // how many of them hold it, which a walk down the levels counts (of each
    // level's first k items, the leaves are the lightest symbols, and its
    // packages are made of the next level's first 2 (k - leaves) items).
    const std::size_t keep = 2 * n - 2;
    std::array<std::uint64_t, 2 * MaxSymbols> below, level;
    std::array<std::array<bool, 2 * MaxSymbols>, 15> isSymbol;
    std::size_t belowSize = n;
    for (std::size_t i = 0; i < n; ++i) {
        below[i] = counts[symbols[i]];
        isSymbol[limit - 1][i] = true;
    }
    for (unsigned depth = limit - 1; depth-- > 0;) {
        std::size_t leaf = 0, pair = 0, size = 0;
        const std::size_t pairs = belowSize / 2;
        while (size < keep && (leaf < n || pair < pairs)) {
            const bool takeLeaf =
                pair == pairs || (leaf < n && std::uint64_t{counts[symbols[leaf]]} <= below[2 * pair] + below[2 * pair + 1]);
            if (takeLeaf) {
                level[size] = counts[symbols[leaf++]];
            } else {
                level[size] = below[2 * pair] + below[2 * pair + 1];
                ++pair;
            }
            isSymbol[depth][size++] = takeLeaf;
        }
        std::copy(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(size), below.begin());
        belowSize = size;
    }
    std::size_t take = keep;
    for (unsigned depth = 0; depth < limit && take > 0; ++depth) {
        std::size_t leaves = 0;
        for (std::size_t i = 0; i < take; ++i) leaves += isSymbol[depth][i] ? 1 : 0;
        for (std::size_t i = 0; i < leaves; ++i) ++lengths[symbols[i]];
        take = 2 * (take - leaves);
    }
}

void DeflateFlat(std::span<const std::uint8_t> window, std::size_t start, std::span<const RowRun> rows, FlatEffort effort, bool last,
                 FlatWorkspace& work, std::vector<std::uint8_t>& out)
{
    PNG_INVARIANT(start <= window.size());
    out.clear();
    BitWriter bits(out);
    Tokenizer tokens(window, start, rows, last, work, bits);
    if (effort == FlatEffort::Quick)
        Parser<QuickSearch>(tokens, start, work).Run();
    else
        Parser<ThoroughSearch>(tokens, start, work).Run();
    tokens.Finish();
}

}  // namespace pngmill::detail
