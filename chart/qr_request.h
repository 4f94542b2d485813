// The parameters of a /qr request, read and checked. The names and defaults
// are those of the QR endpoint people know from QuickChart:
//   text     the text to encode, UTF-8, not empty (required)
//   size     the picture's side in pixels, 1 to MaxSide (default 150)
//   margin   the quiet zone in modules on each side, 0 to MaxQrMargin (default 4)
//   ecLevel  error correction level L, M, Q or H (default M)
//   dark     colour of the dark modules, RRGGBB or RRGGBBAA hex (default 000000)
//   light    colour of the background, likewise (default ffffff)
//   format   png or svg (default png)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chart/request_helpers.h"

namespace chart {

inline constexpr int DefaultQrSize = 150;
// Far beyond the four modules a reader needs, and within any picture size
// where a margin can matter; larger ones are mistakes.
inline constexpr int MaxQrMargin = 100;

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class QrFormat { Png, Svg };

struct QrRequest {
    std::string text;
    int size = DefaultQrSize;
    int margin = 4;
    ErrorCorrection level = ErrorCorrection::M;
    Rgba dark{0, 0, 0, 255};
    Rgba light{255, 255, 255, 255};
    QrFormat format = QrFormat::Png;
};

// Either a request or the one-line reason it is refused.
struct ParsedQrRequest {
    std::optional<QrRequest> request;
    std::string error;
};

// Other names are ignored; a name given twice with different values is
// refused, as on /chart.
ParsedQrRequest ParseQrRequest(const Parameters& parameters);

// "RRGGBB" or "RRGGBBAA" in hex digits of either case, with or without a
// leading '#'; nullopt otherwise.
std::optional<Rgba> ParseHexColour(std::string_view text);

}  // namespace chart
