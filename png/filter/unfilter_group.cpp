// Undoing the filters of several rows at once, along a diagonal across them.
//
// Sub and Average chain each pixel to the one on its left, so one row is a
// chain of dependent steps, and row k + 1 also needs row k's pixel above it.
// Here the rows of a group run side by side in the lanes of one register,
// each a pixel behind the row above it: at step s, lane k undoes row k's
// pixel s - k, whose left neighbour is the lane's own last value and whose
// upper neighbour is lane k - 1's last value (lane 0's is the row above the
// group). One step of the register, a shift, an average and a subtraction,
// then undoes a pixel in every row of the group: K chains for the price of
// one. Blocks of K steps gather the raw bytes into that diagonal order, and
// scatter the results back, by transposing a K x K block of pixels.
//
// Pixels of one byte take a byte lane each (16 rows); pixels of three and
// four bytes take four bytes each (4 rows), three-byte pixels padded with a
// byte that is never stored. The work is in byte lanes on complements, as
// in predict.h: with L = ~left and U = ~up, pavgb(L, U) is the complement of
// Average's prediction, and pavgb(L, L) = L, pavgb(U, U) = U and
// pavgb(~0, ~0) = ~0 are those of Sub, Up and None, so rows of those four
// types mix in one group by choosing, lane by lane, what is averaged.
#include "png/filter/unfilter_group.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "png/core/pngshared.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "png/core/cpu_features.h"

namespace {

#define PNG_GROUP_TARGET __attribute__((target("ssse3")))

// P bytes a pixel, each in a slot of S bytes; K rows, one a slot.
template <unsigned P>
struct Shape {
    static constexpr unsigned S = P == 1 ? 1 : 4;
    static constexpr unsigned K = 16 / S;
};

// The least row length, in bytes, the blocks need: 16-byte accesses within
// each row, and the first block's pixels apart from the last block's.
constexpr std::size_t LeastBytes = 32;

// K pixels into slots, red and blue traded where Swap. Reads 16 bytes.
template <unsigned P, bool Swap>
PNG_GROUP_TARGET inline __m128i Arrange(__m128i bytes)
{
    if constexpr (P == 3 && Swap) {
        return _mm_shuffle_epi8(bytes, _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128));
    } else if constexpr (P == 3) {
        return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128));
    } else {
        return bytes;
    }
}

PNG_GROUP_TARGET inline __m128i Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The transposes and steps for 128-bit registers: narrow::Transpose,
// narrow::Steps, narrow::Masks.
namespace narrow {
#define LANES_TARGET PNG_GROUP_TARGET
#define LanesVec __m128i
#define PNG_LANES_whole si128
#define PNG_LANES_epi8 epi8
#define PNG_LANES_epi16 epi16
#define PNG_LANES_epi32 epi32
#define PNG_LANES_epu8 epu8
#define PNG_LANES_JOIN(op, suffix) _mm_##op##_##suffix
#define PNG_LANES_NAME(op, suffix) PNG_LANES_JOIN(op, suffix)
#define LANES(op, width) PNG_LANES_NAME(op, PNG_LANES_##width)
#include "png/filter/unfilter_group_steps.inc"
#undef LANES_TARGET
#undef LanesVec
#undef PNG_LANES_JOIN
}  // namespace narrow
using narrow::Masks;

// Where a block finds row k's pixels: at `at` bytes from raw[k], less k
// pixels where the rows are read in place (Lagged), each a pixel behind the
// row above. Worked out at each access, not ahead into arrays: the compiler
// would otherwise compute all the addresses in vector registers and move
// them out one by one, work for the very units the block is bound by.
template <unsigned P, bool Lagged>
inline std::size_t LagBytes(unsigned k)
{
    return Lagged ? static_cast<std::size_t>(k) * P : 0;
}

// Stores a block's pixels of one row: 16 bytes, or with three-byte pixels in
// place (Exact) their 12 bytes as 8 and 4 (see Block).
template <unsigned P, bool Exact>
PNG_GROUP_TARGET inline void StoreSlots(std::uint8_t* o, __m128i value)
{
    if constexpr (P == 3 && Exact) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), value);
        const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(value, 8)));
        std::memcpy(o + 8, &last, 4);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), value);
    }
}

// K steps: row k's pixel s0 - k at rawAt (see LagBytes) from raw[k], and
// where it goes at outAt from out[k]; above at the row above's pixel s0.
// Reads 16 bytes from each; writes 16 bytes to each output, of which the
// last four, with three-byte pixels, are whatever the next block writes
// there. In place (Exact) three-byte pixels are stored as 8 bytes and 4
// instead: putting back the raw bytes would do as well, but the next block's
// load would straddle that store, which the processor cannot forward, and
// wait for it.
template <unsigned P, bool Swap, bool Mixed, bool Exact, bool Lagged>
PNG_GROUP_TARGET inline void Block(const std::uint8_t* const* raw, std::size_t rawAt, const std::uint8_t* above,
                                   std::uint8_t* const* out, std::size_t outAt, __m128i& v, const Masks& m)
{
    constexpr unsigned S = Shape<P>::S;
    constexpr unsigned K = Shape<P>::K;
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i t[K];
    _Pragma("GCC unroll 16") for (unsigned k = 0; k < K; ++k) t[k] = Arrange<P, Swap>(Load(raw[k] + rawAt - LagBytes<P, Lagged>(k)));
    const __m128i notAbove = _mm_xor_si128(Arrange<P, false>(Load(above)), ones);
    narrow::Transpose<S>(t);
    narrow::Steps<S, Mixed>(v, t, notAbove, m, std::make_index_sequence<K>{});
    narrow::Transpose<S>(t);
    _Pragma("GCC unroll 16") for (unsigned k = 0; k < K; ++k)
    {
        __m128i value = _mm_xor_si128(t[k], ones);
        if constexpr (P == 3) value = _mm_shuffle_epi8(value, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128));
        StoreSlots<P, Exact>(out[k] + outAt - LagBytes<P, Lagged>(k), value);
    }
}

template <unsigned P, bool Swap, bool Mixed, bool Exact>
PNG_GROUP_TARGET void Group(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
                            std::size_t pixels, const Masks& m)
{
    constexpr unsigned K = Shape<P>::K;
    constexpr std::size_t Scratch = 64;
    const std::size_t n = pixels * P;
    alignas(16) std::uint8_t rawScratch[K][Scratch];
    alignas(16) std::uint8_t outScratch[K][Scratch];
    const std::uint8_t* r[K];
    std::uint8_t* o[K];
    for (unsigned k = 0; k < K; ++k) {
        r[k] = rawScratch[k];
        o[k] = outScratch[k];
    }
    // Every lane starts with ~0 on its left: the left of each row's first
    // pixel, and of the zero pixels before it.
    __m128i v = _mm_set1_epi8(-1);

    // The first block: row k starts k pixels early, on zero raw bytes, which
    // keep its lane at ~0 until its own first pixel.
    for (unsigned k = 0; k < K; ++k) {
        std::memset(rawScratch[k], 0, 16);
        std::memcpy(rawScratch[k] + k * P, rows[k] + 1, 16 - k * P);
    }
    Block<P, Swap, Mixed, Exact, false>(r, 0, above, o, 0, v, m);
    for (unsigned k = 0; k < K; ++k) std::memcpy(out[k], outScratch[k] + k * P, (K - k) * P);

    // Blocks whose 16-byte accesses stay within every row, read in place.
    std::size_t s0 = K;
    for (; s0 * P + 16 <= n; s0 += K) Block<P, Swap, Mixed, Exact, true>(rows, 1 + s0 * P, above + s0 * P, out, s0 * P, v, m);

    // The last blocks, until the last row's last pixel, from copies padded
    // with zeros; what lanes make past a row's end is never stored.
    const std::size_t last = s0;
    alignas(16) std::uint8_t aboveScratch[Scratch] = {};
    std::memcpy(aboveScratch, above + last * P, n - last * P);
    for (unsigned k = 0; k < K; ++k) {
        const std::size_t from = (last - k) * P;
        std::memcpy(rawScratch[k], rows[k] + 1 + from, n - from);
        std::memset(rawScratch[k] + (n - from), 0, Scratch - (n - from));
    }
    for (std::size_t s = last; s + 1 < pixels + K; s += K) {
        const std::size_t at = (s - last) * P;
        Block<P, Swap, Mixed, Exact, false>(r, at, aboveScratch + at, o, at, v, m);
    }
    for (unsigned k = 0; k < K; ++k) {
        const std::size_t from = (last - k) * P;
        std::memcpy(out[k] + from, outScratch[k], n - from);
    }
}

// --- two groups at once, with AVX2 --------------------------------------------------
//
// The two halves of a 256-bit register hold two groups of K rows, and every
// operation above works within each half: one instruction does the work of
// two. The second group's row above is the first group's last row, so the
// second group runs two blocks behind the first, where that row's pixels are
// done: the first group's last row, as the blocks leave it in registers, is
// the second group's row above.

#define PNG_WIDE_TARGET __attribute__((target("avx2")))

// The transposes and steps for 256-bit registers, each 128-bit half a
// group: wide::Transpose, wide::Steps, wide::Masks.
namespace wide {
#define LANES_TARGET PNG_WIDE_TARGET
#define LanesVec __m256i
#define PNG_LANES_JOIN(op, suffix) _mm256_##op##_##suffix
#undef PNG_LANES_whole
#define PNG_LANES_whole si256
#include "png/filter/unfilter_group_steps.inc"
#undef LANES_TARGET
#undef LanesVec
#undef PNG_LANES_JOIN
#undef PNG_LANES_NAME
#undef LANES
#undef PNG_LANES_whole
#undef PNG_LANES_epi8
#undef PNG_LANES_epi16
#undef PNG_LANES_epi32
#undef PNG_LANES_epu8
}  // namespace wide
using WideMasks = wide::Masks;

template <unsigned P, bool Swap>
PNG_WIDE_TARGET inline __m256i ArrangeWide(__m256i bytes)
{
    if constexpr (P == 3 && Swap) {
        return _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128, 2, 1, 0,
                                                           -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128));
    } else if constexpr (P == 3) {
        return _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128, 0, 1, 2,
                                                           -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128));
    } else {
        return bytes;
    }
}

// The state carried from block to block: the lanes' last values, and the
// first group's last row from the last two blocks (complements).
struct WideState {
    __m256i v;
    __m128i last;
    __m128i beforeLast;
};

// Row r of a wide group is this many steps behind: its pixel at step s is
// s - WideLag(r).
template <unsigned K>
constexpr std::size_t WideLag(unsigned r)
{
    return r < K ? r : K + r;
}

template <unsigned P, bool Lagged>
inline std::size_t WideLagBytes(unsigned r)
{
    return Lagged ? WideLag<Shape<P>::K>(r) * P : 0;
}

// K steps of both groups: row r's pixel s0 - WideLag(r) at rawAt from raw[r]
// (less WideLag(r) pixels where Lagged, as in Block), and where it goes at
// outAt from out[r]; above at the row above the first group at pixel s0.
// Reads and writes as Block does.
template <unsigned P, bool Swap, bool Mixed, bool Exact, bool Lagged>
PNG_WIDE_TARGET inline void WideBlock(const std::uint8_t* const* raw, std::size_t rawAt, const std::uint8_t* above,
                                      std::uint8_t* const* out, std::size_t outAt, WideState& state, const WideMasks& m)
{
    constexpr unsigned S = Shape<P>::S;
    constexpr unsigned K = Shape<P>::K;
    const __m256i ones = _mm256_set1_epi8(-1);
    __m256i t[K];
    _Pragma("GCC unroll 16") for (unsigned k = 0; k < K; ++k)
    {
        const __m128i first = Load(raw[k] + rawAt - WideLagBytes<P, Lagged>(k));
        const __m128i second = Load(raw[K + k] + rawAt - WideLagBytes<P, Lagged>(K + k));
        t[k] = ArrangeWide<P, Swap>(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1));
    }
    // The second group's row above at its K steps: the last slot of the
    // block before last, then the last block's first K - 1.
    const __m128i notAboveFirst = _mm_xor_si128(Arrange<P, false>(Load(above)), _mm_set1_epi8(-1));
    const __m128i notAboveSecond = _mm_alignr_epi8(state.last, state.beforeLast, 16 - S);
    const __m256i notAbove = _mm256_inserti128_si256(_mm256_castsi128_si256(notAboveFirst), notAboveSecond, 1);
    wide::Transpose<S>(t);
    wide::Steps<S, Mixed>(state.v, t, notAbove, m, std::make_index_sequence<K>{});
    wide::Transpose<S>(t);
    state.beforeLast = state.last;
    state.last = _mm256_castsi256_si128(t[K - 1]);
    _Pragma("GCC unroll 16") for (unsigned k = 0; k < K; ++k)
    {
        __m256i value = _mm256_xor_si256(t[k], ones);
        if constexpr (P == 3) {
            value = _mm256_shuffle_epi8(value, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1,
                                                                2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128));
        }
        StoreSlots<P, Exact>(out[k] + outAt - WideLagBytes<P, Lagged>(k), _mm256_castsi256_si128(value));
        StoreSlots<P, Exact>(out[K + k] + outAt - WideLagBytes<P, Lagged>(K + k), _mm256_extracti128_si256(value, 1));
    }
}

// Bytes [from, to) of a row of n bytes (n >= 16, to - from <= 16), at lanes
// from `at` on of a register, zeros elsewhere: one 16-byte load within the
// row and a shuffle, cheaper than copying a few bytes with memcpy.
PNG_WIDE_TARGET inline __m128i RowPiece(const std::uint8_t* row, std::size_t n, std::size_t from, std::size_t to, std::size_t at)
{
    const std::size_t loadAt = std::min(from, n - 16);
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const auto first = static_cast<char>(at);
    const auto end = static_cast<char>(at + (to - from));
    const __m128i taken = _mm_andnot_si128(_mm_cmplt_epi8(lane, _mm_set1_epi8(first)), _mm_cmplt_epi8(lane, _mm_set1_epi8(end)));
    // Lanes not taken get an index with its top bit set, which the shuffle
    // makes zero.
    const __m128i index = _mm_or_si128(_mm_add_epi8(lane, _mm_set1_epi8(static_cast<char>(from - loadAt - at))),
                                       _mm_andnot_si128(taken, _mm_set1_epi8(-128)));
    return _mm_shuffle_epi8(Load(row + loadAt), index);
}

// Puts lanes from `at` on of value at bytes [from, to) of a row of n bytes
// (n >= 16, to - from <= 16): one 16-byte load and store within the row,
// whose other bytes are stored as they were.
PNG_WIDE_TARGET inline void PutRowPiece(std::uint8_t* row, std::size_t n, std::size_t from, std::size_t to, std::size_t at,
                                        __m128i value)
{
    const std::size_t storeAt = std::min(from, n - 16);
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const auto first = static_cast<char>(from - storeAt);
    const auto end = static_cast<char>(to - storeAt);
    const __m128i put = _mm_andnot_si128(_mm_cmplt_epi8(lane, _mm_set1_epi8(first)), _mm_cmplt_epi8(lane, _mm_set1_epi8(end)));
    const __m128i moved = _mm_shuffle_epi8(value, _mm_add_epi8(lane, _mm_set1_epi8(static_cast<char>(at + storeAt - from))));
    auto* at16 = reinterpret_cast<__m128i*>(row + storeAt);
    _mm_storeu_si128(at16, _mm_blendv_epi8(_mm_loadu_si128(at16), moved, put));
}

// A block where some row is before its first pixel or near its end: such a
// row is read from a copy padded with zeros (which keep its lane at ~0 before
// its first pixel; what lanes make past a row's end is never stored) and
// written to a copy, whose pixels of the row are then put in place.
template <unsigned P, bool Swap, bool Mixed, bool Exact>
PNG_WIDE_TARGET void WideEdgeBlock(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
                                   std::size_t pixels, std::size_t s0, WideState& state, const WideMasks& m)
{
    constexpr unsigned K = Shape<P>::K;
    constexpr unsigned R = 2 * K;
    const std::size_t n = pixels * P;
    alignas(16) std::uint8_t rawCopy[R][16];
    alignas(16) std::uint8_t outCopy[R][16];
    alignas(16) std::uint8_t aboveCopy[16];
    const std::uint8_t* r[R];
    std::uint8_t* o[R];
    // The bytes of each copied row in this block: [from, to) of the row, at
    // `at` in the copy (to <= from where the block has none of its pixels).
    std::size_t from[R];
    std::size_t to[R];
    std::size_t at[R];
    bool copied[R];
    for (unsigned i = 0; i < R; ++i) {
        const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(s0) - static_cast<std::ptrdiff_t>(WideLag<K>(i));
        copied[i] = p < 0 || static_cast<std::size_t>(p) * P + 16 > n;
        if (!copied[i]) {
            r[i] = rows[i] + 1 + static_cast<std::size_t>(p) * P;
            o[i] = out[i] + static_cast<std::size_t>(p) * P;
            continue;
        }
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(p, 0);
        const std::ptrdiff_t last = std::min<std::ptrdiff_t>(p + K, static_cast<std::ptrdiff_t>(pixels));
        from[i] = static_cast<std::size_t>(first) * P;
        to[i] = last > first ? static_cast<std::size_t>(last) * P : from[i];
        at[i] = static_cast<std::size_t>(first - p) * P;
        const __m128i piece = to[i] > from[i] ? RowPiece(rows[i] + 1, n, from[i], to[i], at[i]) : _mm_setzero_si128();
        _mm_store_si128(reinterpret_cast<__m128i*>(rawCopy[i]), piece);
        r[i] = rawCopy[i];
        o[i] = outCopy[i];
    }
    const std::uint8_t* a = above + s0 * P;
    if (s0 * P + 16 > n) {
        const __m128i piece = s0 < pixels ? RowPiece(above, n, s0 * P, n, 0) : _mm_setzero_si128();
        _mm_store_si128(reinterpret_cast<__m128i*>(aboveCopy), piece);
        a = aboveCopy;
    }
    WideBlock<P, Swap, Mixed, Exact, false>(r, 0, a, o, 0, state, m);
    for (unsigned i = 0; i < R; ++i) {
        if (copied[i] && to[i] > from[i])
            PutRowPiece(out[i], n, from[i], to[i], at[i], _mm_load_si128(reinterpret_cast<const __m128i*>(outCopy[i])));
    }
}

template <unsigned P, bool Swap, bool Mixed, bool Exact>
PNG_WIDE_TARGET void WideGroup(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
                               std::size_t pixels, const WideMasks& m)
{
    constexpr unsigned K = Shape<P>::K;
    constexpr unsigned R = 2 * K;
    const std::size_t n = pixels * P;
    const std::size_t lastStep = pixels - 1 + WideLag<K>(R - 1);  // the last row's last pixel
    WideState state{_mm256_set1_epi8(-1), _mm_set1_epi8(-1), _mm_set1_epi8(-1)};
    std::size_t s0 = 0;
    // From step 3K on, past the last row's lag of 3K - 1, every row is
    // within reach while the first row's 16 bytes are.
    for (; s0 < 3 * K; s0 += K) WideEdgeBlock<P, Swap, Mixed, Exact>(rows, out, above, pixels, s0, state, m);
    for (; s0 * P + 16 <= n; s0 += K) WideBlock<P, Swap, Mixed, Exact, true>(rows, 1 + s0 * P, above + s0 * P, out, s0 * P, state, m);
    for (; s0 <= lastStep; s0 += K) WideEdgeBlock<P, Swap, Mixed, Exact>(rows, out, above, pixels, s0, state, m);
}

using WideKernel = void (*)(const std::uint8_t* const[], std::uint8_t* const[], const std::uint8_t*, std::size_t,
                            const WideMasks&);

template <unsigned P, bool Swap>
WideKernel ChooseWide(bool mixed, bool inPlace)
{
    if (inPlace) return mixed ? &WideGroup<P, Swap, true, true> : &WideGroup<P, Swap, false, true>;
    return mixed ? &WideGroup<P, Swap, true, false> : &WideGroup<P, Swap, false, false>;
}

using GroupKernel = void (*)(const std::uint8_t* const[], std::uint8_t* const[], const std::uint8_t*, std::size_t,
                             const Masks&);

template <unsigned P, bool Swap>
GroupKernel Choose(bool mixed, bool inPlace)
{
    if (inPlace) return mixed ? &Group<P, Swap, true, true> : &Group<P, Swap, false, true>;
    return mixed ? &Group<P, Swap, true, false> : &Group<P, Swap, false, false>;
}

// The kernel for pixels of bpp bytes, one group a register or two (Wide).
template <bool Wide, unsigned P, bool Swap>
auto ChooseKernel(bool mixed, bool inPlace)
{
    if constexpr (Wide)
        return ChooseWide<P, Swap>(mixed, inPlace);
    else
        return Choose<P, Swap>(mixed, inPlace);
}

template <bool Wide>
auto KernelFor(unsigned bpp, bool swapRedBlue, bool mixed, bool inPlace)
{
    switch (bpp) {
    case 1: return ChooseKernel<Wide, 1, false>(mixed, inPlace);
    case 3: return swapRedBlue ? ChooseKernel<Wide, 3, true>(mixed, inPlace) : ChooseKernel<Wide, 3, false>(mixed, inPlace);
    default: return ChooseKernel<Wide, 4, false>(mixed, inPlace);
    }
}

// The filter types of `count` rows as lane masks (row i's slot at byte
// i * slotBytes), or false where a row has a type a group cannot take, or
// where fewer than half the rows chain (Sub, Average): rows of Up and None
// alone are quicker a row at a time.
bool MaskBytesFor(const std::uint8_t* const rows[], std::size_t count, unsigned slotBytes, std::uint8_t (&sub)[32],
                  std::uint8_t (&up)[32], std::uint8_t (&none)[32], bool& mixed)
{
    mixed = false;
    std::size_t chained = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* mask = nullptr;
        switch (rows[i][0]) {
        case FilterAverage: ++chained; continue;
        case FilterSub: ++chained; mask = sub; break;
        case FilterUp: mask = up; break;
        case FilterNone: mask = none; break;
        default: return false;
        }
        mixed = true;
        std::memset(mask + i * slotBytes, 0xFF, slotBytes);
    }
    return 2 * chained >= count;
}

unsigned SlotBytes(unsigned bpp)
{
    return bpp == 1 ? Shape<1>::S : Shape<4>::S;
}

PNG_GROUP_TARGET bool RunNarrow(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
                                std::size_t n, unsigned bpp, bool swapRedBlue, std::size_t count, bool inPlace)
{
    alignas(32) std::uint8_t sub[32] = {}, up[32] = {}, none[32] = {};
    bool mixed = false;
    if (!MaskBytesFor(rows, count, SlotBytes(bpp), sub, up, none, mixed)) return false;
    const Masks masks{_mm_load_si128(reinterpret_cast<const __m128i*>(sub)), _mm_load_si128(reinterpret_cast<const __m128i*>(up)),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(none))};
    KernelFor<false>(bpp, swapRedBlue, mixed, inPlace)(rows, out, above, n / bpp, masks);
    return true;
}

PNG_WIDE_TARGET bool RunWide(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
                             std::size_t n, unsigned bpp, bool swapRedBlue, std::size_t count, bool inPlace)
{
    alignas(32) std::uint8_t sub[32] = {}, up[32] = {}, none[32] = {};
    bool mixed = false;
    if (!MaskBytesFor(rows, count, SlotBytes(bpp), sub, up, none, mixed)) return false;
    const WideMasks masks{_mm256_load_si256(reinterpret_cast<const __m256i*>(sub)),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(up)),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(none))};
    KernelFor<true>(bpp, swapRedBlue, mixed, inPlace)(rows, out, above, n / bpp, masks);
    return true;
}

}  // namespace

std::size_t RowGroupSize(std::size_t n, unsigned bpp)
{
    if (n < LeastBytes || !cpu::HasSsse3()) return 0;
    switch (bpp) {
    case 1: return Shape<1>::K;
    case 3: return Shape<3>::K;
    case 4: return Shape<4>::K;
    default: return 0;
    }
}

std::size_t WideRowGroupSize(std::size_t n, unsigned bpp)
{
    const std::size_t narrow = RowGroupSize(n, bpp);
    // Rows long enough for blocks between the edges, where all rows are
    // read in place.
    if (narrow == 0 || !cpu::HasAvx2() || n < 8 * narrow * bpp + 16) return 0;
    return 2 * narrow;
}

bool UnfilterRowGroup(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
                      std::size_t n, unsigned bpp, bool swapRedBlue, std::size_t count)
{
    const std::size_t narrow = RowGroupSize(n, bpp);
    if (narrow == 0 || n % bpp != 0 || (swapRedBlue && bpp != 3)) return false;
    if (count != narrow && (count == 0 || count != WideRowGroupSize(n, bpp))) return false;
    bool inPlace = false;
    for (std::size_t i = 0; i < count; ++i) inPlace = inPlace || out[i] == rows[i] + 1;
    if (bpp != 3) inPlace = false;  // whole 16-byte stores either way
    if (count == narrow) return RunNarrow(rows, out, above, n, bpp, swapRedBlue, count, inPlace);
    return RunWide(rows, out, above, n, bpp, swapRedBlue, count, inPlace);
}

#else

std::size_t RowGroupSize(std::size_t, unsigned) { return 0; }

std::size_t WideRowGroupSize(std::size_t, unsigned) { return 0; }

bool UnfilterRowGroup(const std::uint8_t* const[], std::uint8_t* const[], const std::uint8_t*, std::size_t, unsigned, bool,
                      std::size_t)
{
    return false;
}

#endif
