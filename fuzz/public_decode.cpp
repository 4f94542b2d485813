// The public decoder on any input: the last bytes choose the format, gamma,
// strictness, partial images, the limits and the ways of reading (memory,
// a reader that cannot seek handing out a few bytes a read, row by row, and
// memory with several threads, which decode a file with restart markers in
// parallel or leave it to the serial decoder). Every way gives the same
// outcome: the same error code, the same pixels, the same metadata. Nothing
// the limits refuse is decoded.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pngmill/pngmill.hpp"

namespace {

struct Outcome {
    int error = 0;
    std::vector<std::uint8_t> pixels;
    pngmill::Metadata metadata;
    bool complete = true;
    bool operator==(const Outcome&) const = default;
};

class Trickle : public pngmill::Reader {
public:
    Trickle(const std::uint8_t* data, std::size_t size, std::size_t most) : data_(data), size_(size), most_(most) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        const std::size_t n = std::min({count, most_, size_ - at_});
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t most_;
    std::size_t at_ = 0;
};

Outcome Run(pngmill::Decoder& decoder, bool byRows)
{
    Outcome outcome;
    try {
        if (byRows) {
            decoder.DecodeRows([&](std::uint32_t, std::span<const std::uint8_t> row) {
                outcome.pixels.insert(outcome.pixels.end(), row.begin(), row.end());
            });
        } else {
            outcome.pixels.resize(decoder.ImageBytes());
            decoder.DecodeInto(outcome.pixels);
        }
    } catch (const pngmill::Error& error) {
        outcome.error = static_cast<int>(error.Code());
        outcome.pixels.clear();
    }
    outcome.metadata = decoder.GetMetadata();
    outcome.complete = decoder.Complete();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    const std::uint8_t choice = data[size - 1];
    const std::uint8_t limits = data[size - 2];
    const std::uint8_t reading = data[size - 3];
    size -= 3;
    pngmill::DecodeOptions options;
    options.format = static_cast<pngmill::Format>(choice % 7);
    options.applyGamma = (choice & 0x08) != 0;
    options.keepPartialImage = (choice & 0x10) != 0;
    options.strictness = (choice & 0x20) != 0 ? pngmill::Strictness::Strict : pngmill::Strictness::Lenient;
    // 1 to 4 threads for the last way; one thread leaves it out.
    const unsigned threads = 1 + (choice >> 6);
    // Limits small enough to be met by small inputs, and within the
    // fuzzer's memory.
    options.limits.maxImageBytes = std::uint64_t{1} << (10 + limits % 16);
    options.limits.maxWidth = 1u << (4 + (limits >> 4) % 12);
    options.limits.maxHeight = 1u << (4 + (limits >> 4) % 12);
    options.limits.maxChunkBytes = 1u << (8 + reading % 12);
    options.limits.maxChunks = 1 + reading % 64;
    options.limits.maxMetadataBytes = 1u << (10 + (reading >> 4) % 10);

    pngmill::Decoder fromMemory(std::span<const std::uint8_t>(data, size), options);
    const Outcome expected = Run(fromMemory, false);
    if (expected.error == 0 && expected.pixels.size() > options.limits.maxImageBytes) std::abort();

    Trickle trickle(data, size, 1 + (reading >> 2) % 9);
    pngmill::Decoder trickled(trickle, options);
    if (!(Run(trickled, false) == expected)) std::abort();
    // Rows handed out are the rows of the image decoded into a buffer, up to
    // where the data ended; the buffer is zero after them.
    pngmill::Decoder byRows(std::span<const std::uint8_t>(data, size), options);
    Outcome rows = Run(byRows, true);
    if (rows.pixels.size() > expected.pixels.size()) std::abort();
    if (!std::equal(rows.pixels.begin(), rows.pixels.end(), expected.pixels.begin())) std::abort();
    if (!std::all_of(expected.pixels.begin() + static_cast<std::ptrdiff_t>(rows.pixels.size()), expected.pixels.end(),
                     [](std::uint8_t b) { return b == 0; }))
        std::abort();
    rows.pixels = expected.pixels;
    if (!(rows == expected)) std::abort();
    if (threads > 1) {
        // Restart markers decoded in parallel, or declined wherever the
        // serial decoder's outcome might differ: the same outcome either way.
        pngmill::DecodeOptions threaded = options;
        threaded.threads = threads;
        pngmill::Decoder inParallel(std::span<const std::uint8_t>(data, size), threaded);
        if (!(Run(inParallel, false) == expected)) std::abort();
    }
    return 0;
}
