// The fast predictors agree with the plain one over every input.
#include <gtest/gtest.h>

#include <cstdint>

#include "png/filter/predict.h"

namespace {

// Covers all 256 x 256 x 256 inputs, 16,777,216 in number. A plain comparison reaches the
// GoogleTest macro only on a mismatch, which keeps the loop quick; the vector test below does the
// same.
TEST(Predict, BranchFreePaethAgreesWithTheReferenceEverywhere)
{
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned c = 0; c < 256; ++c)
                if (predict::Paeth(a, b, c) !=
                    predict::PaethReference(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                            static_cast<std::uint8_t>(c)))
                    FAIL() << "a " << a << " b " << b << " c " << c;
}

TEST(Predict, ScalarFormsOfEachFilterType)
{
    for (unsigned left = 0; left < 256; ++left) {
        for (unsigned up = 0; up < 256; ++up) {
            // Derives a varying third input without a third loop: left 10 and up 20 give 70 + 260
            // = 330, which wraps to 74. Paeth gets its full range of third inputs in the test
            // above.
            const unsigned upperLeft = (left * 7 + up * 13) & 0xFF;
            ASSERT_EQ(predict::Predict<FilterNone>(left, up, upperLeft), 0u);
            ASSERT_EQ(predict::Predict<FilterSub>(left, up, upperLeft), left);
            ASSERT_EQ(predict::Predict<FilterUp>(left, up, upperLeft), up);
            // The sum is taken without overflow: 255 and 255 average to 255.
            ASSERT_EQ(predict::Predict<FilterAverage>(left, up, upperLeft), (left + up) / 2);
            // PaethReference takes bytes while Predict takes unsigned values, hence the casts; the
            // loops keep the values below 256.
            ASSERT_EQ(predict::Predict<FilterPaeth>(left, up, upperLeft),
                      predict::PaethReference(static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(up),
                                              static_cast<std::uint8_t>(upperLeft)));
        }
    }
}

#if defined(__SSE2__)

// Eight inputs a call: the lanes take eight values of c for one a and b.
TEST(Predict, VectorPaethAndAverageAgreeWithTheReferenceEverywhere)
{
    // The aligned SSE2 loads and stores below require addresses that are multiples of 16.
    alignas(16) std::uint16_t as[8], bs[8], cs[8], out[8];
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            // Steps of eight cover each c once: the last round starts at 248 and fills the lanes
            // with 248 to 255.
            for (unsigned c0 = 0; c0 < 256; c0 += 8) {
                for (unsigned lane = 0; lane < 8; ++lane) {
                    as[lane] = static_cast<std::uint16_t>(a);
                    bs[lane] = static_cast<std::uint16_t>(b);
                    cs[lane] = static_cast<std::uint16_t>(c0 + lane);
                }
                const __m128i va = _mm_load_si128(reinterpret_cast<const __m128i*>(as));
                const __m128i vb = _mm_load_si128(reinterpret_cast<const __m128i*>(bs));
                const __m128i vc = _mm_load_si128(reinterpret_cast<const __m128i*>(cs));
                _mm_store_si128(reinterpret_cast<__m128i*>(out), predict::PredictLanes<FilterPaeth>(va, vb, vc));
                for (unsigned lane = 0; lane < 8; ++lane)
                    if (out[lane] != predict::PaethReference(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                                             static_cast<std::uint8_t>(c0 + lane)))
                        FAIL() << "a " << a << " b " << b << " c " << c0 + lane;
            }
            const __m128i left = _mm_set1_epi16(static_cast<short>(a));
            const __m128i up = _mm_set1_epi16(static_cast<short>(b));
            // The average depends on left and up alone, so up also fills the upper-left place. The
            // eight lanes hold equal inputs, and lane 0 stands for them.
            _mm_store_si128(reinterpret_cast<__m128i*>(out), predict::PredictLanes<FilterAverage>(left, up, up));
            if (out[0] != predict::Average(a, b)) FAIL() << "average of " << a << " and " << b;
        }
    }
}

// Sixteen raw bytes a call, for every left and up byte: the complement forms
// of Sub and Average give back the complement of raw + the predictor.
TEST(Predict, ByteLaneSubAndAverageOnComplementsAgreeEverywhere)
{
    alignas(16) std::uint8_t out[16];
    for (unsigned left = 0; left < 256; ++left) {
        for (unsigned up = 0; up < 256; ++up) {
            // The function takes its neighbours complemented, as 255 minus the value: a left of
            // 100 goes in as 155.
            const __m128i notLeft = _mm_set1_epi8(static_cast<char>(~left));
            const __m128i notUp = _mm_set1_epi8(static_cast<char>(~up));
            for (unsigned raw0 = 0; raw0 < 256; raw0 += 16) {
                // Adding 0 to 15 to the start gives sixteen consecutive raw bytes; the last round
                // holds 240 to 255, so none wraps.
                const __m128i raw = _mm_add_epi8(_mm_set1_epi8(static_cast<char>(raw0)),
                                                 _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
                _mm_store_si128(reinterpret_cast<__m128i*>(out), predict::UnfilterComplementBytes<FilterSub>(notLeft, notUp, raw));
                // Sums wrap at 256: raw 200 with left 100 gives 300, stored as 44, so the lane
                // must hold 211. The casts matter because ~ works on a promoted int and would
                // otherwise give a negative number.
                for (unsigned lane = 0; lane < 16; ++lane)
                    if (static_cast<std::uint8_t>(~out[lane]) != static_cast<std::uint8_t>(raw0 + lane + left))
                        FAIL() << "sub: left " << left << " raw " << raw0 + lane;
                _mm_store_si128(reinterpret_cast<__m128i*>(out), predict::UnfilterComplementBytes<FilterAverage>(notLeft, notUp, raw));
                // The average is formed at full width and only the final sum wraps: left 100 and
                // up 50 average to 75, and raw 200 makes 275, or 19, so the lane must hold 236.
                for (unsigned lane = 0; lane < 16; ++lane)
                    if (static_cast<std::uint8_t>(~out[lane]) != static_cast<std::uint8_t>(raw0 + lane + predict::Average(left, up)))
                        FAIL() << "average: left " << left << " up " << up << " raw " << raw0 + lane;
            }
        }
    }
}

#endif

}  // namespace
