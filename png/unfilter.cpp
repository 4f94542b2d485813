#include "png/unfilter.h"

#include "png/pngshared.h"

namespace {

// Each filter gets one loop per filter step so the compiler knows the distance
// between dependent bytes; Up has none and vectorises outright.

template <unsigned Bpp>
void UnfilterSub(std::uint8_t* r, std::size_t n)
{
    for (std::size_t i = Bpp; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + r[i - Bpp]);
}

void UnfilterUp(std::uint8_t* r, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + p[i]);
}

template <unsigned Bpp>
void UnfilterAverage(std::uint8_t* r, const std::uint8_t* p, std::size_t n)
{
    const std::size_t head = n < Bpp ? n : Bpp;
    for (std::size_t i = 0; i < head; ++i) r[i] = static_cast<std::uint8_t>(r[i] + (p[i] >> 1));
    for (std::size_t i = Bpp; i < n; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] + ((unsigned{p[i]} + unsigned{r[i - Bpp]}) >> 1));
}

template <unsigned Bpp>
void UnfilterPaeth(std::uint8_t* r, const std::uint8_t* p, std::size_t n)
{
    // With no left neighbour the predictor is the byte above.
    const std::size_t head = n < Bpp ? n : Bpp;
    for (std::size_t i = 0; i < head; ++i) r[i] = static_cast<std::uint8_t>(r[i] + p[i]);
    for (std::size_t i = Bpp; i < n; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] + PaethPredictor(r[i - Bpp], p[i], p[i - Bpp]));
}

template <unsigned Bpp>
void UnfilterWithStep(std::uint8_t type, std::uint8_t* r, const std::uint8_t* p, std::size_t n)
{
    switch (type) {
    case FilterSub: UnfilterSub<Bpp>(r, n); break;
    case FilterUp: UnfilterUp(r, p, n); break;
    case FilterAverage: UnfilterAverage<Bpp>(r, p, n); break;
    case FilterPaeth: UnfilterPaeth<Bpp>(r, p, n); break;
    default: break;
    }
}

}  // namespace

void UnfilterRow(std::uint8_t* row, const std::uint8_t* previous, std::size_t n, unsigned bpp)
{
    const std::uint8_t type = row[0];
    std::uint8_t* r = row + 1;
    const std::uint8_t* p = previous + 1;
    switch (bpp) {
    case 1: UnfilterWithStep<1>(type, r, p, n); break;
    case 2: UnfilterWithStep<2>(type, r, p, n); break;
    case 3: UnfilterWithStep<3>(type, r, p, n); break;
    case 4: UnfilterWithStep<4>(type, r, p, n); break;
    case 6: UnfilterWithStep<6>(type, r, p, n); break;
    case 8: UnfilterWithStep<8>(type, r, p, n); break;
    default: break;
    }
}
