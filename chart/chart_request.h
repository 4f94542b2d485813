// The parameters of a /chart request (the chart API's), read and checked.
#pragma once

#include <optional>
#include <string>

#include "chart/request_helpers.h"

namespace chart {

struct ChartRequest {
    int width = 0;
    int height = 0;
    std::string data;  // the bytes the symbol holds
    ErrorCorrection level = ErrorCorrection::L;
    int margin = 4;  // in modules, on each side
};

// Either a request or the one-line reason it is refused.
struct ParsedRequest {
    std::optional<ChartRequest> request;
    std::string error;
};

// Reads cht=qr, chs=WxH (each 1 to MaxSide), chl (UTF-8 text, not empty),
// chld=L|M|Q|H with an optional "|margin" (default L|4) and choe (UTF-8,
// the default, or ISO-8859-1: the bytes the symbol holds). Other names are
// ignored. A name given twice with different values is refused.
ParsedRequest ParseChartRequest(const Parameters& parameters);

}  // namespace chart
