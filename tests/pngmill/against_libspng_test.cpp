// The public decoder against libspng over PngSuite, the regression files and
// the seeds, in every format both have, gamma off and on: the same pixels,
// but for the differences listed below with their reasons, and the same files
// refused.
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pngmill/pngmill.hpp"
#include "support/png_bytes.h"
#include "support/pngsuite.h"

namespace {

namespace fs = std::filesystem;
using testpng::Bytes;

struct Decoded {
    bool ok = false;
    Bytes pixels;
};

Decoded WithSpng(const Bytes& file, int format, int flags)
{
    Decoded out;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    std::size_t size = 0;
    if (spng_decoded_image_size(ctx, format, &size) == 0) {
        out.pixels.resize(size);
        out.ok = spng_decode_image(ctx, out.pixels.data(), size, format, flags) == 0;
    }
    spng_ctx_free(ctx);
    return out;
}

Decoded WithPngmill(const Bytes& file, pngmill::Format format, bool gamma)
{
    Decoded out;
    try {
        pngmill::DecodeOptions options;
        options.format = format;
        options.applyGamma = gamma;
        pngmill::Decoder decoder(std::span<const std::uint8_t>(file.data(), file.size()), options);
        out.pixels.resize(decoder.ImageBytes());
        decoder.DecodeInto(out.pixels);
        out.ok = true;
    } catch (const pngmill::Error&) {
        out.ok = false;
    }
    return out;
}

struct FormatPair {
    pngmill::Format ours;
    int theirs;
    const char* name;
};

std::vector<fs::path> Files()
{
    std::vector<fs::path> files;
    for (const std::string& folder : {testpng::PngSuiteDir(), std::string(QR_FIXTURES_DIR "/regressions"),
                                      std::string(QR_FIXTURES_DIR "/seeds"), std::string(QR_FIXTURES_DIR "/image-data-end")}) {
        if (folder.empty() || !fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".png") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(AgainstLibspng, EveryFileInEveryFormatGammaOffAndOn)
{
    REQUIRE_PNGSUITE();
    // libspng's file format keeps 16-bit samples in the machine's order;
    // SPNG_FMT_RAW is the file's own, big-endian, which is ours.
    const FormatPair formats[] = {{pngmill::Format::File, SPNG_FMT_RAW, "file"},
                                  {pngmill::Format::Rgba8, SPNG_FMT_RGBA8, "RGBA8"},
                                  {pngmill::Format::Rgba16, SPNG_FMT_RGBA16, "RGBA16"},
                                  {pngmill::Format::Rgb8, SPNG_FMT_RGB8, "RGB8"},
                                  {pngmill::Format::G8, SPNG_FMT_G8, "G8"},
                                  {pngmill::Format::Ga8, SPNG_FMT_GA8, "GA8"}};
    std::size_t compared = 0;
    std::map<std::string, std::size_t> differences;
    std::map<std::string, std::size_t> refused;
    for (const fs::path& path : Files()) {
        const Bytes file = testpng::ReadFile(path.string());
        const std::string name = path.filename().string();
        for (const FormatPair& format : formats) {
            for (const bool gamma : {false, true}) {
                // libspng gives the file's own format only without gamma.
                if (format.ours == pngmill::Format::File && gamma) continue;
                const Decoded theirs = WithSpng(file, format.theirs, SPNG_DECODE_TRNS | (gamma ? SPNG_DECODE_GAMMA : 0));
                const Decoded ours = WithPngmill(file, format.ours, gamma);
                const std::string what = name + " " + format.name + (gamma ? " gamma" : "");
                if (!theirs.ok) {
                    // Formats libspng has only for some colour types (G8 and
                    // GA8 for grey images, RGB8 not for 16-bit ones) and files
                    // libspng refuses: ours must refuse what is broken.
                    if (name[0] == 'x') {
                        EXPECT_FALSE(ours.ok) << what;
                    }
                    continue;
                }
                if (!ours.ok) {
                    // Refused here, read by libspng: a file whose IDAT CRC is
                    // wrong (libspng checks only the CRCs it is asked to),
                    // and one whose zlib stream lacks its end, the last rows
                    // coming from a match at the end of the only IDAT chunk
                    // (this decoder asks for the next chunk while rows are
                    // owed, and finds IEND).
                    EXPECT_TRUE(name == "xcsn0g01.png" || name == "rows-owed-from-held-output-at-the-chunk-end.png") << what;
                    ++refused[name];
                    continue;
                }
                ++compared;
                if (ours.pixels == theirs.pixels) continue;
                ASSERT_TRUE(gamma) << what;
                ASSERT_EQ(ours.pixels.size(), theirs.pixels.size()) << what;
                const bool wide = format.ours == pngmill::Format::Rgba16;
                const bool grey = format.ours == pngmill::Format::G8 || format.ours == pngmill::Format::Ga8;
                double fileGamma = 0;
                spng_ctx* ctx = spng_ctx_new(0);
                spng_set_png_buffer(ctx, file.data(), file.size());
                const bool hasGamma = spng_get_gama(ctx, &fileGamma) == 0;
                spng_ctx_free(ctx);
                ASSERT_TRUE(hasGamma) << what;
                // libspng's G8 and GA8 leave gamma out; ours applies it to
                // grey as to colour, which its own table says.
                const double exponent = 1.0 / (fileGamma * 2.2);
                int most = 0;
                for (std::size_t i = 0; i < ours.pixels.size(); i += wide ? 2 : 1) {
                    const int a = wide ? ours.pixels[i] | ours.pixels[i + 1] << 8 : ours.pixels[i];
                    int b = wide ? theirs.pixels[i] | theirs.pixels[i + 1] << 8 : theirs.pixels[i];
                    const bool alpha = format.ours == pngmill::Format::Ga8 && i % 2 == 1;
                    if (grey && !alpha) b = static_cast<int>(std::lround(255.0 * std::pow(b / 255.0, exponent)));
                    most = std::max(most, std::abs(a - b));
                }
                // Otherwise libspng works gamma out in single-precision floats
                // and rounds towards zero, ours in double precision to the
                // nearest: one apart at most.
                EXPECT_LE(most, 1) << what;
                ++differences[format.name];
            }
        }
    }
    EXPECT_GT(compared, 600u);
    EXPECT_EQ(refused.size(), 2u);
}

}  // namespace
