/*
 * Turns decoded form parameters into a checked ChartRequest or a one-line refusal.
 * ParseChartRequest looks up its five names first, then checks them in a fixed order and returns
 * at the first fault, so a client hears of one problem at a time. Text is checked by walking it
 * one code point at a time, and the same decoder serves the conversion to ISO-8859-1. Nothing here
 * keeps state between calls.
 */
#include "chart/chart_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace chart {

namespace {

// A module takes at least one pixel, so a margin wider than the largest side could not fit. The
// bound also keeps the later sum of symbol width and twice the margin far from overflow.
constexpr int MaxMargin = MaxSide;

ParsedRequest Refuse(std::string reason)
{
    return ParsedRequest{std::nullopt, std::move(reason)};
}

// Decodes one UTF-8 sequence at text[at]; advances at. Refuses overlong
// forms, surrogates and values beyond U+10FFFF.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at)
{
    // The caller must ensure at < text.size(). On failure at stays where it was, so a loop has to
    // stop at nullopt or it would never end.
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Compares what is left rather than at + length: E2 82 at the end of the text leaves 2 bytes
    // where 3 are needed, and is refused before any read past the end.
    if (text.size() - at < static_cast<std::size_t>(length)) return std::nullopt;
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
        // 0xE9.
        value = (value << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    at += static_cast<std::size_t>(length);
    return value;
}

}  // namespace

bool ValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();)
        if (!NextCodePoint(text, at)) return false;
    return true;
}

namespace {

// Each character of valid UTF-8 text as one ISO-8859-1 byte; nullopt when a
// character lies beyond U+00FF.
std::optional<std::string> ToLatin1(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<char32_t> c = NextCodePoint(text, at);
        if (!c || *c > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(*c));
    }
    return out;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    // The four-iterator form gives false for unequal lengths, and the unsigned char parameters
    // keep bytes above 0x7F valid for tolower.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

}  // namespace

// The value of name; nullopt when absent. Sets conflict when the name comes
// with two different values.
std::optional<std::string> ParameterValue(const Parameters& parameters, const std::string& name, bool& conflict)
{
    const auto [first, last] = parameters.equal_range(name);
    if (first == last) return std::nullopt;
    // conflict is only ever set, not cleared, so one flag can gather the result of several
    // lookups. Repeats of an equal value pass.
    for (auto it = first; it != last; ++it)
        if (it->second != first->second) conflict = true;
    return first->second;
}

// A whole decimal number in [low, high], digits only.
std::optional<int> ParameterNumber(std::string_view text, int low, int high)
{
    // from_chars alone would accept a minus sign or stop at trailing text; all_of is true for
    // empty text, hence the separate test.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too big for int comes back as an error, not a wrapped value.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

ParsedRequest ParseChartRequest(const Parameters& parameters)
{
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
    const std::size_t x = chs->find('x');
    // Splits at the first x: 300x200 gives 300 and 200, while 300x200x1 leaves "200x1", which is
    // refused as not all digits.
    const std::optional<int> width = x == std::string::npos ? std::nullopt : ParameterNumber(std::string_view(*chs).substr(0, x), 1, MaxSide);
    const std::optional<int> height = x == std::string::npos ? std::nullopt : ParameterNumber(std::string_view(*chs).substr(x + 1), 1, MaxSide);
    if (!width || !height) return Refuse("chs must be WIDTHxHEIGHT, each 1 to 1000 pixels");
    request.width = *width;
    request.height = *height;

    if (chld) {
        static constexpr std::string_view Levels = "LMQH";
        const std::size_t bar = chld->find('|');
        // Without a bar, substr takes the whole value and the margin stays 4. "H|2" gives index 3
        // and margin 2; "H|" and "|2" are refused.
        const std::string_view letter = std::string_view(*chld).substr(0, bar);
        const std::size_t index = letter.size() == 1 ? Levels.find(letter[0]) : std::string_view::npos;
        std::optional<int> margin = 4;
        if (bar != std::string::npos) margin = ParameterNumber(std::string_view(*chld).substr(bar + 1), 0, MaxMargin);
        if (index == std::string_view::npos || !margin)
            return Refuse("chld must be L, M, Q or H, optionally followed by |margin in modules (0 to 1000)");
        // Holds only while Levels lists the letters in the order of the ErrorCorrection
        // enumerators.
        request.level = static_cast<ErrorCorrection>(index);
        request.margin = *margin;
    }

    if (!chl || chl->empty()) return Refuse("missing chl: the text to encode");
    // Comes before the choe branches, so a failure of ToLatin1 below can only mean a character
    // above U+00FF.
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
