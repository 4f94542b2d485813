// Other colour types and bit depths that hold the same image: every pixel
// decodes to the same 16-bit red, green, blue and alpha (transparency by
// tRNS included), with the metadata carried over.
#pragma once

#include <pngmill/pngmill.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pngtool {

// An image ready to encode: rows of the file's own format, RowBytes apart.
struct Representation {
    pngmill::Header header;
    pngmill::Metadata metadata;
    std::vector<std::uint8_t> pixels;  // empty: the source image's own rows
    std::string description;           // "palette, 4-bit"

    pngmill::ImageView View(const pngmill::Image& source) const;
};

struct Reductions {
    std::vector<Representation> representations;  // the reductions found
    // Why none was looked for, where none could be (a chunk that would not
    // survive the change, an image too large to analyse).
    std::string kept;
    // A digest of the source's pixels as 16-bit RGBA, for checking the
    // image written (see PixelDigest).
    std::uint64_t digest = 0;
    bool digestKnown = false;
};

// The representations of the image in `png` (decoded to `header` and
// `metadata`) that decode to its pixels, other than its own.
Reductions FindReductions(std::span<const std::uint8_t> png, const pngmill::Header& header, const pngmill::Metadata& metadata);

// A digest of an image's pixels in `format` (Rgba16 compares images of any
// colour type; File images of one colour type and depth, without tRNS or
// palette taking part).
std::uint64_t PixelDigest(std::span<const std::uint8_t> png, pngmill::Format format);
// The same digest of a decoded image's rows.
std::uint64_t PixelDigest(const pngmill::Image& image);

// The chunks that stand for the image data of one encoding and must not
// be copied to another (restart markers).
void DropImageDataChunks(pngmill::Metadata& metadata);

}  // namespace pngtool
