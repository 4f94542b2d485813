/*
 * Checks the parameters of a /qr request and fills a QrRequest, or gives the reason for the first
 * check that fails. The text is the only required parameter; each of the others overwrites a
 * default of the struct only when it is present and valid. Colours go through ParseHexColour,
 * which reports bad input as an empty optional and leaves the wording to the caller.
 */
#include "chart/qr_request.h"

#include <cctype>
#include <string_view>

namespace chart {

namespace {

ParsedQrRequest Refuse(std::string reason)
{
    // The empty optional is what AnswerPicture tests: it answers 400 with this reason.
    return ParsedQrRequest{std::nullopt, std::move(reason)};
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // No digit has a negative value, so -1 can mark any other character.
    return -1;
}

}  // namespace

std::optional<Rgba> ParseHexColour(std::string_view text)
{
    // A single leading # is optional. Since only lengths 6 and 8 pass, the loop below can read
    // digits in pairs without running past the end.
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    // Alpha starts at 255, so six digits give an opaque colour: "ff8000" becomes 255, 128, 0, 255,
    // where "80" is 8 * 16 + 0 = 128.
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
    // Each read shares this flag, and it is tested before any value is used.
    bool conflict = false;
    const std::optional<std::string> text = ParameterValue(parameters, "text", conflict);
    const std::optional<std::string> size = ParameterValue(parameters, "size", conflict);
    const std::optional<std::string> margin = ParameterValue(parameters, "margin", conflict);
    const std::optional<std::string> level = ParameterValue(parameters, "ecLevel", conflict);
    const std::optional<std::string> dark = ParameterValue(parameters, "dark", conflict);
    const std::optional<std::string> light = ParameterValue(parameters, "light", conflict);
    const std::optional<std::string> format = ParameterValue(parameters, "format", conflict);
    if (conflict) return Refuse("a parameter is given twice with different values");

    QrRequest request;
    if (!text || text->empty()) return Refuse("missing text: the text to encode");
    if (!ValidUtf8(*text)) return Refuse("text is not valid UTF-8");
    request.text = *text;

    // Size and margin are checked here only against their own ranges. Whether they fit together
    // depends on the encoded text, so DrawQr decides it: size 20 with margin 4 passes here, but
    // even the smallest QR symbol, 21 modules, needs 29 pixels and is refused there.
    if (size) {
        const std::optional<int> value = ParameterNumber(*size, 1, MaxSide);
        if (!value) return Refuse("size must be 1 to " + std::to_string(MaxSide) + " pixels");
        request.size = *value;
    }
    if (margin) {
        const std::optional<int> value = ParameterNumber(*margin, 0, MaxQrMargin);
        if (!value) return Refuse("margin must be 0 to " + std::to_string(MaxQrMargin) + " modules");
        request.margin = *value;
    }
    if (level) {
        // Lower case is accepted: "q" is raised to Q, index 2. The cast to unsigned char is needed
        // because toupper is undefined for negative values, which a byte of non-ASCII text can
        // have. The order of the letters must match ErrorCorrection, and EntityTag relies on the
        // same order.
        static constexpr std::string_view Levels = "LMQH";
        const std::size_t index =
            level->size() == 1 ? Levels.find(static_cast<char>(std::toupper(static_cast<unsigned char>((*level)[0]))))
                               : std::string_view::npos;
        if (index == std::string_view::npos) return Refuse("ecLevel must be L, M, Q or H");
        request.level = static_cast<ErrorCorrection>(index);
    }
    // A colour left out keeps its default and still takes part in the comparison below, so giving
    // one colour equal to the other's default is refused too.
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
    // The error stays empty on success; callers tell the outcomes apart by whether the request is
    // present.
    return ParsedQrRequest{std::move(request), {}};
}

}  // namespace chart
