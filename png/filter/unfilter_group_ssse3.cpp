// Rows in groups with SSSE3: one group of rows in a 128-bit register (see
// unfilter_group.cpp for the method).
#include <tmmintrin.h>

#include "png/filter/unfilter_group_blocks.h"
#include "png/filter/unfilter_kernels.h"

namespace {

// The transposes and steps for 128-bit registers: narrow::Transpose,
// narrow::Steps, narrow::Masks.
namespace narrow {
#define LANES_TARGET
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

// K steps: row k's pixel s0 - k at rawAt (see LagBytes) from raw[k], and
// where it goes at outAt from out[k]; above at the row above's pixel s0.
// Reads 16 bytes from each; writes 16 bytes to each output, of which the
// last four, with three-byte pixels, are whatever the next block writes
// there. In place (Exact) three-byte pixels are stored as 8 bytes and 4
// instead: putting back the raw bytes would do as well, but the next block's
// load would straddle that store, which the processor cannot forward, and
// wait for it.
template <unsigned P, bool Swap, bool Mixed, bool Exact, bool Lagged>
inline void Block(const std::uint8_t* const* raw, std::size_t rawAt, const std::uint8_t* above,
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
void Group(const std::uint8_t* const rows[], std::uint8_t* const out[], const std::uint8_t* above,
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

using GroupKernel = void (*)(const std::uint8_t* const[], std::uint8_t* const[], const std::uint8_t*, std::size_t,
                             const Masks&);

template <unsigned P, bool Swap>
GroupKernel Choose(bool mixed, bool inPlace)
{
    if (inPlace) return mixed ? &Group<P, Swap, true, true> : &Group<P, Swap, false, true>;
    return mixed ? &Group<P, Swap, true, false> : &Group<P, Swap, false, false>;
}

template <unsigned P, bool Swap>
void RunGroup(const RowGroupJob& job, const Masks& masks)
{
    Choose<P, Swap>(job.mixed, job.inPlace)(job.rows, job.out, job.above, job.pixels, masks);
}

__m128i LoadMask(const std::uint8_t* bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

}  // namespace

namespace pngmill::ssse3 {

void RowGroup(const RowGroupJob& job)
{
    const Masks masks = MasksOf<Masks, __m128i, &LoadMask>(job);
    switch (job.bpp) {
    case 1: RunGroup<1, false>(job, masks); break;
    case 3: job.swapRedBlue ? RunGroup<3, true>(job, masks) : RunGroup<3, false>(job, masks); break;
    default: RunGroup<4, false>(job, masks); break;
    }
}

}  // namespace pngmill::ssse3
