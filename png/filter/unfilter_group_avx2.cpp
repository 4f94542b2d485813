// Rows in groups with AVX2: two groups of rows in a 256-bit register (see
// unfilter_group.cpp for the method).
#include <immintrin.h>

#include "png/filter/unfilter_group_blocks.h"
#include "png/filter/unfilter_kernels.h"

namespace {

// The two halves of a 256-bit register hold two groups of K rows, and every
// operation above works within each half: one instruction does the work of
// two. The second group's row above is the first group's last row, so the
// second group runs two blocks behind the first, where that row's pixels are
// done: the first group's last row, as the blocks leave it in registers, is
// the second group's row above.

// The lesser of two values (std::min, an inline function of external
// linkage, is left out of this file: see unfilter_pixels.h).
template <class T>
inline T Least(T a, T b)
{
    return a < b ? a : b;
}

// The transposes and steps for 256-bit registers, each 128-bit half a
// group: wide::Transpose, wide::Steps, wide::Masks.
namespace wide {
#define LANES_TARGET
#define LanesVec __m256i
#define PNG_LANES_whole si256
#define PNG_LANES_epi8 epi8
#define PNG_LANES_epi16 epi16
#define PNG_LANES_epi32 epi32
#define PNG_LANES_epu8 epu8
#define PNG_LANES_JOIN(op, suffix) _mm256_##op##_##suffix
#define PNG_LANES_NAME(op, suffix) PNG_LANES_JOIN(op, suffix)
#define LANES(op, width) PNG_LANES_NAME(op, PNG_LANES_##width)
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
inline __m256i ArrangeWide(__m256i bytes)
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
inline void WideBlock(const std::uint8_t* const* raw, std::size_t rawAt, const std::uint8_t* above,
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
inline __m128i RowPiece(const std::uint8_t* row, std::size_t n, std::size_t from, std::size_t to, std::size_t at)
{
    const std::size_t loadAt = Least(from, n - 16);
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
inline void PutRowPiece(std::uint8_t* row, std::size_t n, std::size_t from, std::size_t to, std::size_t at,
                        __m128i value)
{
    const std::size_t storeAt = Least(from, n - 16);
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
void WideEdgeBlock(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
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
        const std::ptrdiff_t first = (p > 0 ? p : 0);
        const std::ptrdiff_t last = Least<std::ptrdiff_t>(p + K, static_cast<std::ptrdiff_t>(pixels));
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
void WideGroup(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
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

__m256i LoadMask(const std::uint8_t* bytes)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

template <unsigned P, bool Swap>
void RunWide(const RowGroupJob& job, const WideMasks& masks)
{
    ChooseWide<P, Swap>(job.mixed, job.inPlace)(job.rows, job.out, job.above, job.pixels, masks);
}

}  // namespace

namespace pngmill::avx2 {

void WideRowGroup(const RowGroupJob& job)
{
    const WideMasks masks = MasksOf<WideMasks, __m256i, &LoadMask>(job);
    switch (job.bpp) {
    case 1: RunWide<1, false>(job, masks); break;
    case 3: job.swapRedBlue ? RunWide<3, true>(job, masks) : RunWide<3, false>(job, masks); break;
    default: RunWide<4, false>(job, masks); break;
    }
}

}  // namespace pngmill::avx2
