// Files with restart markers, made from the input (image size, segments, the
// flushes that end them, their first rows' filters, chunk sizes, offsets,
// counts, checksums and bytes changed or cut), and the input itself as a
// file: decoding with four threads gives what decoding with one gives, pixel
// for pixel and error for error. An input that is a PNG file is decoded so,
// as its last byte says. And the encoder's files of rows the input makes, in
// every mode, decode in parallel to those rows.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "pngmill/pngmill.hpp"
#include "tests/support/restart_marked.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using fuzz::Input;

struct Outcome {
    Bytes pixels;
    bool complete = true;
    std::optional<pngmill::ErrorCode> error;
    std::uint64_t offset = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome Decode(const std::uint8_t* data, std::size_t size, unsigned threads, bool keepPartial, pngmill::Format format,
               bool* parallel = nullptr)
{
    Outcome outcome;
    pngmill::DecodeOptions options;
    options.format = format;
    options.threads = threads;
    options.keepPartialImage = keepPartial;
    options.limits.maxImageBytes = std::uint64_t{16} << 20;
    try {
        pngmill::Decoder decoder(std::span<const std::uint8_t>(data, size), options);
        outcome.pixels.resize(decoder.ImageBytes());
        decoder.DecodeInto(outcome.pixels);
        outcome.complete = decoder.Complete();
        if (parallel != nullptr) *parallel = decoder.DecodedInParallel();
    } catch (const pngmill::Error& error) {
        outcome.error = error.Code();
        outcome.offset = error.Offset();
    }
    return outcome;
}

void ExpectSame(const Bytes& file, bool keepPartial, pngmill::Format format)
{
    const Outcome one = Decode(file.data(), file.size(), 1, keepPartial, format);
    const Outcome four = Decode(file.data(), file.size(), 4, keepPartial, format);
    if (!(one == four)) __builtin_trap();
}

const pngmill::Format Formats[] = {pngmill::Format::File, pngmill::Format::Rgba8, pngmill::Format::Rgb8, pngmill::Format::Bgra8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) {
        // A file, decoded as its last byte says.
        const std::uint8_t how = data[size - 1];
        ExpectSame(Bytes(data, data + size), (how & 1) != 0, Formats[(how >> 1) & 3]);
        return 0;
    }
    Input in(data, size);
    const std::uint8_t how = in.Byte();
    const bool keepPartial = (how & 0x10) != 0;
    const pngmill::Format format = Formats[(how >> 5) & 3];
    if ((how & 3) == 0) {
        // The rest of the input as a file.
        if (size > 1) ExpectSame(Bytes(data + 1, data + size), keepPartial, format);
        return 0;
    }
    if ((how & 3) == 1) {
        // The encoder's files, marked, of rows the input makes.
        // Images of 128 KiB of rows or more, which decode in parallel.
        const std::uint32_t width = 256 + in.Byte();
        const std::uint32_t height = 520 + in.Byte();
        const std::uint8_t kind = in.Byte();
        const pngmill::ColorType types[] = {pngmill::ColorType::Grey, pngmill::ColorType::Rgb, pngmill::ColorType::Rgba,
                                            pngmill::ColorType::GreyAlpha};
        const pngmill::ColorType type = types[kind & 3];
        const unsigned channels = type == pngmill::ColorType::Grey ? 1 : type == pngmill::ColorType::Rgb ? 3 : type == pngmill::ColorType::Rgba ? 4 : 2;
        Bytes rows(std::size_t{width} * height * channels);
        std::uint32_t state = in.Word() + 1;
        const std::uint8_t noise = in.Byte() & 0x1F;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            state = state * 1103515245u + 12345u;
            rows[i] = static_cast<std::uint8_t>((i / channels) % width / 2 + (i / (width * channels)) + (noise ? (state >> 16) % (noise + 1) : 0));
        }
        const auto mode = static_cast<pngmill::EncodeMode>(((kind >> 2) & 3) % 3);
        const unsigned threads = 1 + ((kind >> 4) & 3);
        const std::uint32_t chunkBytes = 1000 + in.Word();
        const Bytes file = testpng::EncodeMarked(rows, width, height, type, mode, threads, pngmill::RestartMarkers::Always, chunkBytes);
        bool parallel = false;
        const Outcome outcome = Decode(file.data(), file.size(), 4, false, pngmill::Format::File, &parallel);
        if (outcome.error || outcome.pixels != rows || !parallel) __builtin_trap();
        return 0;
    }
    // A marked file made by the input's choices.
    testpng::MarkedLayout layout;
    layout.width = 256 + in.Byte();
    layout.height = 520 + in.Byte();
    layout.segments = 2 + in.Byte() % 14;
    const int flushes[] = {Z_FULL_FLUSH, Z_FULL_FLUSH, Z_SYNC_FLUSH, Z_NO_FLUSH};
    const std::uint8_t choice = in.Byte();
    layout.flush = flushes[choice & 3];
    layout.firstRows = static_cast<std::uint8_t>((choice >> 2) & 7) % 6;  // 5: not a filter type
    layout.otherRows = static_cast<std::uint8_t>((choice >> 5) & 7) % 5;
    layout.chunkBytes = 64 + in.Word() % 20000;
    const std::uint8_t spoil = in.Byte();
    if (spoil & 1) {
        layout.spoiltOffset = 1 + in.Byte() % (layout.segments - 1);
        layout.offsetChange = static_cast<std::int8_t>(in.Byte()) * ((spoil & 2) ? 1 : 1000);
    }
    if (spoil & 4) layout.markedSegments = in.Byte();
    layout.badAdler = (spoil & 8) != 0;
    if (spoil & 16) layout.flipAt = 1 + in.Word();
    if (spoil & 32) layout.cutFromEnd = in.Word() % 4000;
    Bytes file = testpng::MarkedFile(layout);
    // Bytes the input names changed anywhere.
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t at = in.Word() * 3;
        const std::uint8_t value = in.Byte();
        if (at > 0 && at < file.size() && value != 0) file[at] ^= value;
    }
    ExpectSame(file, keepPartial, format);
    return 0;
}
