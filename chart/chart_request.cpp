/*
 * Turns the decoded parameters of a chart request into a ChartRequest, or into the reason for
 * refusing it. The values are first fetched together, then checked one after another, and the
 * first check that fails decides the reason given. Optional parameters left out keep the defaults
 * of the struct. The text is validated as UTF-8 before it is stored as it stands or converted to
 * one byte a character.
 */
#include "chart/chart_request.h"

#include <string_view>

namespace chart {

namespace {

// The refusal texts below spell the limit out as 1000, so they have to change along with MaxSide.
constexpr int MaxMargin = MaxSide;

ParsedRequest Refuse(std::string reason)
{
    return ParsedRequest{std::nullopt, std::move(reason)};
}

// Each character of valid UTF-8 text as one ISO-8859-1 byte; nullopt when a
// character lies beyond U+00FF.
std::optional<std::string> ToLatin1(std::string_view text)
{
    // NextCodePoint moves the position past the character it read, which is why the loop has no
    // step of its own. The two bytes C3 A9 give U+00E9 and leave as the single byte E9.
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<char32_t> c = NextCodePoint(text, at);
        if (!c || *c > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(*c));
    }
    return out;
}

}  // namespace

ParsedRequest ParseChartRequest(const Parameters& parameters)
{
    // One flag serves all five reads and is looked at once after them, so a conflict in any of
    // these names is refused before a missing or wrong value is.
    bool conflict = false;
    const std::optional<std::string> cht = ParameterValue(parameters, "cht", conflict);
    const std::optional<std::string> chs = ParameterValue(parameters, "chs", conflict);
    const std::optional<std::string> chl = ParameterValue(parameters, "chl", conflict);
    const std::optional<std::string> chld = ParameterValue(parameters, "chld", conflict);
    const std::optional<std::string> choe = ParameterValue(parameters, "choe", conflict);
    if (conflict) return Refuse("a parameter is given twice with different values");

    if (!cht) return Refuse("missing cht: this service draws cht=qr");
    if (*cht != "qr") return Refuse("cht must be qr");

    ChartRequest request;
    if (!chs) return Refuse("missing chs: the picture size as WIDTHxHEIGHT");
    // For "300x200" the x is at 3, so the width is read from "300" and the height from "200".
    // Without a lower-case x both stay empty and share one refusal.
    const std::size_t x = chs->find('x');
    const std::optional<int> width = x == std::string::npos ? std::nullopt : ParameterNumber(std::string_view(*chs).substr(0, x), 1, MaxSide);
    const std::optional<int> height = x == std::string::npos ? std::nullopt : ParameterNumber(std::string_view(*chs).substr(x + 1), 1, MaxSide);
    if (!width || !height) return Refuse("chs must be WIDTHxHEIGHT, each 1 to 1000 pixels");
    request.width = *width;
    request.height = *height;

    if (chld) {
        static constexpr std::string_view Levels = "LMQH";
        // "Q|2" has its bar at 1, giving the letter Q, index 2 and margin 2. With no bar, substr
        // takes the whole value and the margin stays 4. An empty letter, as in "|2", is refused,
        // and so is a lower-case one.
        const std::size_t bar = chld->find('|');
        const std::string_view letter = std::string_view(*chld).substr(0, bar);
        const std::size_t index = letter.size() == 1 ? Levels.find(letter[0]) : std::string_view::npos;
        std::optional<int> margin = 4;
        if (bar != std::string::npos) margin = ParameterNumber(std::string_view(*chld).substr(bar + 1), 0, MaxMargin);
        if (index == std::string_view::npos || !margin)
            return Refuse("chld must be L, M, Q or H, optionally followed by |margin in modules (0 to 1000)");
        // The index becomes the level directly, so the order of Levels must match the order of the
        // ErrorCorrection values.
        request.level = static_cast<ErrorCorrection>(index);
        request.margin = *margin;
    }

    if (!chl || chl->empty()) return Refuse("missing chl: the text to encode");
    if (!ValidUtf8(*chl)) return Refuse("chl is not valid UTF-8");
    if (!choe || EqualIgnoringCase(*choe, "UTF-8")) {
        request.data = *chl;
    } else if (EqualIgnoringCase(*choe, "ISO-8859-1")) {
        std::optional<std::string> latin1 = ToLatin1(*chl);
        if (!latin1) return Refuse("chl has characters outside ISO-8859-1");
        request.data = std::move(*latin1);
    } else {
        return Refuse("choe must be UTF-8 or ISO-8859-1");
    }
    return ParsedRequest{std::move(request), {}};
}

}  // namespace chart
