// Turning unfiltered file rows into the formats of the public interface,
// one routine per image, chosen once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pngmill/pngmill.hpp"

namespace pngmill::detail {

// Bytes of a pixel in the format (0 for Format::File, whose pixels may be
// smaller than a byte).
unsigned PixelBytes(Format format);

class RowConverter {
public:
    RowConverter(const Header& header, Format format, const Metadata& metadata, bool applyGamma);

    // Whether rows in the format are the file's rows themselves.
    bool Identity() const { return identity_; }
    // Converts `pixels` pixels of an unfiltered file row (a pass row's, for
    // Adam7) into out.
    void Convert(const std::uint8_t* fileRow, std::uint8_t* out, std::uint32_t pixels) const;
    // Converts a pass row and puts its pixels at their own columns of the
    // image row out: column start, start + step, … (Adam7).
    void ConvertPass(const std::uint8_t* fileRow, std::uint8_t* out, std::uint32_t pixels, std::uint32_t start,
                     std::uint32_t step) const;

private:
    void Generic(const std::uint8_t* fileRow, std::uint8_t* out, std::uint32_t pixels) const;
    void ApplyGamma(std::uint8_t* out, std::uint32_t pixels) const;

    Header header_;
    Format format_;
    bool identity_ = false;
    enum class Fast : std::uint8_t { None, Rgb8ToRgba8, Rgb8ToBgra8, Rgb16ToRgba8, Rgb16ToBgra8, Rgba8ToBgra8, Rgba8ToRgb8,
                                     Grey8ToRgba8, Grey8ToBgra8, Grey8ToRgb8, Grey8ToG8, Grey8ToGa8, Palette8ToRgba8, Palette8ToBgra8, Palette8ToRgb8 };
    Fast fast_ = Fast::None;
    bool stripFirst_ = false;
    bool expandGrey_ = false;  // grey below 8 bits: widened first
    std::uint8_t greyBytes_[256][8] = {};  // a byte of grey levels widened to 8 bits each  // 16-bit samples: keep their high bytes, then go on as 8-bit
    bool keyed_ = false;
    std::uint16_t key_[3] = {};
    std::array<std::uint32_t, 256> palette_{};  // red, green, blue, alpha from the low byte up
    std::array<std::uint32_t, 256> bgraPalette_{};
    std::uint8_t planes_[4][256] = {};  // byte k of each entry, for the vector lookup
    std::uint8_t bgraPlanes_[4][256] = {};
    std::unique_ptr<std::uint8_t[]> gamma8_;
    std::unique_ptr<std::uint16_t[]> gamma16_;
    mutable std::vector<std::uint8_t> scratch_;
};

}  // namespace pngmill::detail
