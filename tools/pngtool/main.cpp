// pngtool: what the PNG library reads, shows and writes, from the command line.
//
//   pngtool info FILE
//   pngtool dump FILE OUT.pam
//   pngtool convert IN OUT [--level 0..9] [--filters LIST] [--interlace 0|1] [--idat-limit N]
//
// Exit status: 0 success, 1 the image or a file could not be handled (the
// error's class and message on stderr), 2 a bad command line.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "png/picture/pngimage.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitImageError = 1;
constexpr int ExitUsage = 2;

constexpr const char* MainUsage =
    "usage: pngtool COMMAND ARGS...\n"
    "\n"
    "commands:\n"
    "  info FILE            print the header, transparency, gamma and chunk list\n"
    "  dump FILE OUT.pam    write the decoded pixels as a PAM file (RGB_ALPHA)\n"
    "  convert IN OUT [...] load IN and save it as OUT with the given settings\n"
    "\n"
    "'pngtool COMMAND --help' tells more about a command.\n";

constexpr const char* InfoUsage =
    "usage: pngtool info FILE\n"
    "\n"
    "Prints 'key: value' lines: width, height, bit-depth, colour-type, interlace,\n"
    "transparency (none, color-key or partial), gamma (the gAMA value or none) and\n"
    "chunks (the chunk types as loaded, in order).\n";

constexpr const char* DumpUsage =
    "usage: pngtool dump FILE OUT.pam\n"
    "\n"
    "Writes the decoded image as a PAM file (P7, DEPTH 4, MAXVAL 255, TUPLTYPE\n"
    "RGB_ALPHA): the colour of each pixel as the library reads it, and its alpha\n"
    "from the alpha channel or the palette's transparency (255 otherwise).\n";

constexpr const char* ConvertUsage =
    "usage: pngtool convert IN OUT [--level 0..9] [--filters LIST] [--interlace 0|1]\n"
    "                              [--idat-limit N]\n"
    "\n"
    "Loads IN and saves it as OUT. OUT is replaced only once it was written whole.\n"
    "  --level N       zlib compression level, 0 to 9 (default 7)\n"
    "  --filters LIST  row filters the writer may choose: a comma-separated list of\n"
    "                  none, sub, up, average, paeth, or all (default sub)\n"
    "  --interlace N   0 rows in order, 1 Adam7 (default: as IN)\n"
    "  --idat-limit N  largest IDAT chunk in bytes, 65535 to 2147483647 (default 65535)\n";

struct UsageError {
    std::string message;
    const char* usage;
};

bool IsHelp(std::string_view arg)
{
    return arg == "--help" || arg == "-h";
}

bool ParseInt(std::string_view text, long long low, long long high, long long& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

std::uint8_t ParseFilters(std::string_view text)
{
    if (text == "all") return pfAll;
    std::uint8_t set = 0;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        if (name == "none")
            set |= pfNone;
        else if (name == "sub")
            set |= pfSub;
        else if (name == "up")
            set |= pfUp;
        else if (name == "average")
            set |= pfAverage;
        else if (name == "paeth")
            set |= pfPaeth;
        else
            throw UsageError{"unknown filter '" + std::string(name) + "'", ConvertUsage};
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (set == 0) throw UsageError{"no filter given", ConvertUsage};
    return set;
}

const char* TransparencyName(TTransparencyKind kind)
{
    switch (kind) {
    case tkColorKey: return "color-key";
    case tkPartial: return "partial";
    default: return "none";
    }
}

int Info(const std::vector<std::string_view>& args)
{
    if (args.size() != 1) throw UsageError{"info takes one FILE", InfoUsage};
    TPNGObject image;
    image.LoadFromFile(std::string(args[0]));
    const TIHDRData& h = image.RequireHeader()->Header;
    std::string gamma = "none";
    if (auto* chunk = image.ChunkList().Find<TChunkgAMA>()) gamma = std::to_string(chunk->GammaValue());
    std::string chunks;
    for (int i = 0; i < image.ChunkList().ItemCount(); ++i) {
        if (i > 0) chunks += ' ';
        chunks += ChunkNameText(image.ChunkList().ChunkAt(i)->ChunkType);
    }
    std::printf("width: %u\nheight: %u\nbit-depth: %u\ncolour-type: %u\ninterlace: %u\ntransparency: %s\n"
                "gamma: %s\nchunks: %s\n",
                h.Width, h.Height, unsigned{h.BitDepth}, unsigned{h.ColorType}, unsigned{image.InterlaceSetting()},
                TransparencyName(image.TransparencyKind()), gamma.c_str(), chunks.c_str());
    return ExitOk;
}

int Dump(const std::vector<std::string_view>& args)
{
    if (args.size() != 2) throw UsageError{"dump takes FILE and OUT.pam", DumpUsage};
    TPNGObject image;
    image.LoadFromFile(std::string(args[0]));
    const int width = image.Width();
    const int height = image.Height();
    std::string pam = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const std::size_t headerSize = pam.size();
    pam.resize(headerSize + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    char* out = pam.data() + headerSize;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto colour = static_cast<COLORREF>(image.ReadPixel(x, y));
            *out++ = static_cast<char>(GetRValue(colour));
            *out++ = static_cast<char>(GetGValue(colour));
            *out++ = static_cast<char>(GetBValue(colour));
            *out++ = static_cast<char>(image.ReadAlpha(x, y));
        }
    }
    WriteFileReplacing(std::string(args[1]), [&](TStream& stream) { stream.WriteBuffer(pam.data(), pam.size()); });
    return ExitOk;
}

int Convert(const std::vector<std::string_view>& args)
{
    std::vector<std::string_view> files;
    long long level = -1;
    long long interlace = -1;
    long long limit = -1;
    int filters = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= args.size()) throw UsageError{std::string(arg) + " needs a value", ConvertUsage};
            return args[++i];
        };
        if (arg == "--level") {
            if (!ParseInt(value(), 0, 9, level)) throw UsageError{"--level takes 0 to 9", ConvertUsage};
        } else if (arg == "--filters") {
            filters = ParseFilters(value());
        } else if (arg == "--interlace") {
            if (!ParseInt(value(), 0, 1, interlace)) throw UsageError{"--interlace takes 0 or 1", ConvertUsage};
        } else if (arg == "--idat-limit") {
            if (!ParseInt(value(), 65535, 0x7FFFFFFF, limit))
                throw UsageError{"--idat-limit takes 65535 to 2147483647", ConvertUsage};
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option " + std::string(arg), ConvertUsage};
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) throw UsageError{"convert takes IN and OUT", ConvertUsage};

    TPNGObject image;
    image.LoadFromFile(std::string(files[0]));
    if (level >= 0) image.SetDeflateLevel(static_cast<std::uint8_t>(level));
    if (filters >= 0) image.SetEncodeFilterSet(static_cast<std::uint8_t>(filters));
    if (interlace >= 0) image.SetInterlaceSetting(static_cast<std::uint8_t>(interlace));
    if (limit >= 0) image.SetIdatSizeLimit(static_cast<std::int32_t>(limit));
    image.SaveToFile(std::string(files[1]));
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(MainUsage, stderr);
        return ExitUsage;
    }
    if (IsHelp(args[0])) {
        std::fputs(MainUsage, stdout);
        return ExitOk;
    }
    const std::string_view command = args[0];
    args.erase(args.begin());
    const char* usage = command == "info" ? InfoUsage : command == "dump" ? DumpUsage : command == "convert" ? ConvertUsage : nullptr;
    if (usage == nullptr) {
        std::fprintf(stderr, "pngtool: unknown command '%.*s'\n\n%s", static_cast<int>(command.size()), command.data(),
                     MainUsage);
        return ExitUsage;
    }
    for (const auto& arg : args) {
        if (IsHelp(arg)) {
            std::fputs(usage, stdout);
            return ExitOk;
        }
    }
    try {
        if (command == "info") return Info(args);
        if (command == "dump") return Dump(args);
        return Convert(args);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pngtool: %s\n\n%s", error.message.c_str(), error.usage);
        return ExitUsage;
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s: %s\n", error.ClassName(), error.Message().c_str());
        return ExitImageError;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "EOutOfMemory: %s\n", SOutOfMemory);
        return ExitImageError;
    }
}
