// The parameters of a QR chart request, read and checked.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace chart {

enum class ErrorCorrection { L, M, Q, H };

struct ChartRequest {
    int width = 0;
    int height = 0;
    std::string data;  // the bytes the symbol holds
    ErrorCorrection level = ErrorCorrection::L;
    int margin = 4;  // in modules, on each side
};

// The largest picture side in pixels.
inline constexpr int MaxSide = 1000;

// Decoded form parameters, name to value; a name may occur more than once.
using Parameters = std::multimap<std::string, std::string>;

// Either a request or the one-line reason it is refused.
struct ParsedRequest {
    std::optional<ChartRequest> request;
    std::string error;
};

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF).
bool ValidUtf8(std::string_view text);

// The value of name; nullopt when absent. Sets conflict when the name comes
// with two different values.
std::optional<std::string> ParameterValue(const Parameters& parameters, const std::string& name, bool& conflict);

// A whole decimal number in [low, high], digits only.
std::optional<int> ParameterNumber(std::string_view text, int low, int high);

// Reads cht=qr, chs=WxH (each 1 to MaxSide), chl (UTF-8 text, not empty),
// chld=L|M|Q|H with an optional "|margin" (default L|4) and choe (UTF-8,
// the default, or ISO-8859-1: the bytes the symbol holds). Other names are
// ignored. A name given twice with different values is refused.
ParsedRequest ParseChartRequest(const Parameters& parameters);

}  // namespace chart
