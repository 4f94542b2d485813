/*
 * Turns library errors and header values into text for the commands, and sets the limits for
 * reading an image by rows. ForFile passes a caught library error through Describe to Complain and
 * returns false. StreamingOptions comes first, lifting the size limit before the header is known;
 * FitLimitsToHeader then restores it for interlaced images.
 */
#include "tools/pngtool/tool.h"

#include <cstdio>
#include <limits>

namespace pngtool {

std::string Describe(const pngmill::Error& error)
{
    // An error with no chunk and offset 0 gets no position, just the library's text.
    std::string text = error.what();
    if (!error.Chunk().empty())
        text += " (" + std::string(error.Chunk()) + " chunk at byte " + std::to_string(error.Offset()) + ")";
    else if (error.Offset() > 0)
        text += " (at byte " + std::to_string(error.Offset()) + ")";
    return text;
}

void Complain(const std::string& file, const std::string& message)
{
    // Buffered standard output goes out first, so the message lands after the results already
    // printed when both streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", file.c_str(), message.c_str());
}

std::string GammaText(std::uint32_t gamma)
{
    std::string fraction = std::to_string(gamma % 100000);
    // The remainder loses its leading zeros as a number: 5000 gives "5000", padded to "05000" and
    // trimmed to "05", hence "0.05". Trimming stops at one digit, so 100000 gives "1.0".
    fraction.insert(0, 5 - fraction.size(), '0');
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    return std::to_string(gamma / 100000) + "." + fraction;
}

const char* TransparencyName(const pngmill::Header& header, const pngmill::Metadata& metadata)
{
    using pngmill::ColorType;
    switch (header.colorType) {
    case ColorType::Grey:
    case ColorType::Rgb: return metadata.transparency ? "color-key" : "none";
    case ColorType::Palette: {
        if (!metadata.transparency) return "none";
        // One colour key: exactly one entry that is not opaque.
        int notOpaque = 0;
        for (const std::uint8_t alpha : metadata.transparency->paletteAlpha) notOpaque += alpha != 255;
        return notOpaque == 1 ? "color-key" : "partial";
    }
    case ColorType::GreyAlpha:
    case ColorType::Rgba: return "partial";
    }
    return "none";
}

const char* ColourTypeName(pngmill::ColorType type)
{
    using pngmill::ColorType;
    switch (type) {
    case ColorType::Grey: return "grey";
    case ColorType::Rgb: return "RGB";
    case ColorType::Palette: return "palette";
    case ColorType::GreyAlpha: return "grey+alpha";
    case ColorType::Rgba: return "RGBA";
    }
    return "unknown";
}

pngmill::DecodeOptions StreamingOptions(pngmill::Format format)
{
    pngmill::DecodeOptions options;
    options.format = format;
    options.limits.maxImageBytes = std::numeric_limits<std::uint64_t>::max();
    return options;
}

void FitLimitsToHeader(pngmill::Decoder& decoder, const pngmill::Header& header)
{
    // The value comes from a fresh Limits, replacing whatever the decoder's options held; other
    // images keep theirs.
    if (header.interlace != 0) decoder.Options().limits.maxImageBytes = pngmill::Limits{}.maxImageBytes;
}

void RequireStdinOnce(const Arguments& files, const char* usage)
{
    int stdinCount = 0;
    // Each comparison adds 0 or 1. Only an exact "-" counts, so "./-" is an ordinary file name.
    for (const std::string_view file : files) stdinCount += file == "-";
    if (stdinCount > 1) throw UsageError{"standard input (-) can be read only once", usage};
}

}  // namespace pngtool
