// The QR symbol of a chart request, drawn as a PNG picture.
#pragma once

#include <string>

#include "chart/chart_request.h"

namespace chart {

// Raised whenever a change in drawing changes the bytes of a picture, so
// that caches holding the old one learn it is stale.
inline constexpr int DrawingVersion = 1;

// Either the PNG bytes or the one-line reason there is no picture.
struct ChartImage {
    std::string png;
    std::string error;
    bool tooLarge = false;  // refused for the data or the size, not a fault
};

// Encodes the request's data at its level, in the smallest symbol version
// that holds it, and draws it request.width x request.height pixels large:
// white, with the symbol centred, each module a square of whole pixels, as
// large as the symbol and the margin on both sides fit into the shorter side.
// A 1-bit greyscale PNG. Safe to call from several threads at once.
ChartImage DrawChart(const ChartRequest& request);

}  // namespace chart
