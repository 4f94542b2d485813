// dump: the decoded pixels as a PAM file, written a row at a time as the
// rows are decoded.
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "tools/pngtool/tool.h"

namespace pngtool {

int Dump(const Arguments& args)
{
    Arguments files;
    std::optional<unsigned> maxval;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--maxval") {
            if (i + 1 >= args.size()) throw UsageError{"--maxval needs a value", DumpUsage};
            const std::string_view value = args[++i];
            if (value == "255")
                maxval = 255;
            else if (value == "65535")
                maxval = 65535;
            else
                throw UsageError{"--maxval takes 255 or 65535", DumpUsage};
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option " + std::string(arg), DumpUsage};
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) throw UsageError{"dump takes FILE and OUT.pam", DumpUsage};
    const std::string inPath(files[0]);
    const std::string outPath(files[1]);
    const std::string name = DisplayName(inPath);
    const bool done = ForFile(name, [&] {
        InputFile in(inPath);
        // The format is chosen once the header is known; the decoder reads
        // nothing of the image before that.
        pngmill::Decoder decoder(in, StreamingOptions(pngmill::Format::Rgba8));
        const pngmill::Header header = decoder.ReadHeader();
        const bool wide = maxval ? *maxval == 65535 : header.bitDepth == 16;
        decoder.Options().format = wide ? pngmill::Format::Rgba16 : pngmill::Format::Rgba8;
        FitLimitsToHeader(decoder, header);
        OutputFile out(outPath);
        const std::string pam = "P7\nWIDTH " + std::to_string(header.width) + "\nHEIGHT " + std::to_string(header.height) +
                                "\nDEPTH 4\nMAXVAL " + (wide ? "65535" : "255") + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        std::vector<std::uint8_t> bigEndian;
        bool started = false;
        decoder.DecodeRows([&](std::uint32_t, std::span<const std::uint8_t> row) {
            // The header goes out with the first row: an image that fails
            // before its first row leaves the output as it was.
            if (!started) {
                out.Write(pam.data(), pam.size());
                started = true;
            }
            if (!wide) {
                out.Write(row.data(), row.size());
                return;
            }
            // PAM's samples above 255 are big-endian.
            bigEndian.resize(row.size());
            for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
                std::uint16_t sample;
                std::memcpy(&sample, row.data() + i, 2);
                bigEndian[i] = static_cast<std::uint8_t>(sample >> 8);
                bigEndian[i + 1] = static_cast<std::uint8_t>(sample);
            }
            out.Write(bigEndian.data(), bigEndian.size());
        });
        out.Commit();
    });
    if (!done) return ExitFailed;
    return ExitOk;
}

}  // namespace pngtool
