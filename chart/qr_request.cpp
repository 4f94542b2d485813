#include "chart/qr_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace chart {

namespace {

ParsedQrRequest Refuse(std::string reason)
{
    return ParsedQrRequest{std::nullopt, std::move(reason)};
}

// The value of name; nullopt when absent. Sets conflict when the name comes
// with two different values.
std::optional<std::string> Value(const Parameters& parameters, const std::string& name, bool& conflict)
{
    const auto [first, last] = parameters.equal_range(name);
    if (first == last) return std::nullopt;
    for (auto it = first; it != last; ++it)
        if (it->second != first->second) conflict = true;
    return first->second;
}

// A whole decimal number in [low, high], digits only.
std::optional<int> Number(std::string_view text, int low, int high)
{
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < low || value > high) return std::nullopt;
    return value;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

}  // namespace

std::optional<Rgba> ParseHexColour(std::string_view text)
{
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    std::uint8_t channels[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        channels[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

ParsedQrRequest ParseQrRequest(const Parameters& parameters)
{
    bool conflict = false;
    const std::optional<std::string> text = Value(parameters, "text", conflict);
    const std::optional<std::string> size = Value(parameters, "size", conflict);
    const std::optional<std::string> margin = Value(parameters, "margin", conflict);
    const std::optional<std::string> level = Value(parameters, "ecLevel", conflict);
    const std::optional<std::string> dark = Value(parameters, "dark", conflict);
    const std::optional<std::string> light = Value(parameters, "light", conflict);
    const std::optional<std::string> format = Value(parameters, "format", conflict);
    if (conflict) return Refuse("a parameter is given twice with different values");

    QrRequest request;
    if (!text || text->empty()) return Refuse("missing text: the text to encode");
    if (!ValidUtf8(*text)) return Refuse("text is not valid UTF-8");
    request.text = *text;

    if (size) {
        const std::optional<int> value = Number(*size, 1, MaxSide);
        if (!value) return Refuse("size must be 1 to " + std::to_string(MaxSide) + " pixels");
        request.size = *value;
    }
    if (margin) {
        const std::optional<int> value = Number(*margin, 0, MaxQrMargin);
        if (!value) return Refuse("margin must be 0 to " + std::to_string(MaxQrMargin) + " modules");
        request.margin = *value;
    }
    if (level) {
        static constexpr std::string_view Levels = "LMQH";
        const std::size_t index =
            level->size() == 1 ? Levels.find(static_cast<char>(std::toupper(static_cast<unsigned char>((*level)[0]))))
                               : std::string_view::npos;
        if (index == std::string_view::npos) return Refuse("ecLevel must be L, M, Q or H");
        request.level = static_cast<ErrorCorrection>(index);
    }
    if (dark) {
        const std::optional<Rgba> colour = ParseHexColour(*dark);
        if (!colour) return Refuse("dark must be a hex colour RRGGBB or RRGGBBAA");
        request.dark = *colour;
    }
    if (light) {
        const std::optional<Rgba> colour = ParseHexColour(*light);
        if (!colour) return Refuse("light must be a hex colour RRGGBB or RRGGBBAA");
        request.light = *colour;
    }
    // Nobody can read a symbol drawn in one colour.
    if (request.dark == request.light) return Refuse("dark and light are the same colour");
    if (format) {
        if (EqualIgnoringCase(*format, "png")) {
            request.format = QrFormat::Png;
        } else if (EqualIgnoringCase(*format, "svg")) {
            request.format = QrFormat::Svg;
        } else {
            return Refuse("format must be png or svg");
        }
    }
    return ParsedQrRequest{std::move(request), {}};
}

}  // namespace chart
