// Benchmarks of the PNG library against libpng, libspng and zlib's inflate
// alone, on a fixed image set made in this process. Contenders run
// round-robin, one sample each per round, and the medians are compared.
//
//   png-bench [--rounds N] [--filter TEXT]
#include <png.h>
#include <spng.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "images.h"
#include "png/picture/pngimage.h"
#include "pngmill/pngmill.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One entry of a comparison. Measure calls run many times and keeps the size from the first call
// only, so run must do the same work at each call, and whatever its lambda captures by reference
// must live until Measure returns.
struct Contender {
    std::string name;
    std::function<std::size_t()> run;  // returns a size, so the work is not optimised away
};

// What Measure reports for a contender: the median time of one run in milliseconds, and the size
// returned by the warm-up run. The encoder tables print that size as the bytes written; the
// decoder tables leave it out.
struct Result {
    std::string name;
    double medianMs = 0;
    std::size_t size = 0;
};

// Takes the samples by value, so the sort leaves the caller's order alone. There must be at least
// one value, since an empty vector has no middle; main keeps rounds at 1 or more for this. For 3,
// 1, 2 the result is values[1] = 2; for 4, 1, 3, 2 it is (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs every contender once per round, in turn, each sample repeating the
// work often enough to last some 20 ms (each contender's own count: a fast
// contender beside a slow one would otherwise be timed from one cold run).
std::vector<Result> Measure(const std::vector<Contender>& contenders, int rounds)
{
    // The three vectors share the contenders' index, and results keeps their order. The table
    // printers rely on that order: they pick their columns and ratios by position, not by name.
    std::vector<std::vector<double>> samples(contenders.size());
    std::vector<Result> results(contenders.size());
    std::vector<int> repeat(contenders.size());
    for (std::size_t c = 0; c < contenders.size(); ++c) {
        results[c].name = contenders[c].name;
        // This first call is not timed: it fills caches and lets the static buffers in the
        // decoders below reach their size. Only the second call sets the repeat count.
        results[c].size = contenders[c].run();  // warm up
        const auto start = Clock::now();
        contenders[c].run();
        const double once = std::chrono::duration<double>(Clock::now() - start).count();
        // A run of 3 ms gives 0.02 / 0.003 = 6 repeats; one of 50 ms gives 0, raised to 1 so that
        // the sample has something to time and the later division by repeat[c] is valid. The lower
        // bound of one microsecond avoids a division by zero when the clock shows no time passed,
        // and holds the count to about 20000.
        repeat[c] = std::max(1, static_cast<int>(0.02 / std::max(once, 1e-6)));
    }
    // Going through all contenders within a round spreads slow changes of the machine, such as its
    // clock speed, over all of them instead of over the one that happens to be running.
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < contenders.size(); ++c) {
            const auto t0 = Clock::now();
            for (int i = 0; i < repeat[c]; ++i) contenders[c].run();
            // Divided by the repeat count, so a sample is the time of one run and contenders with
            // different counts can be compared.
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / repeat[c];
            samples[c].push_back(ms);
        }
    }
    for (std::size_t c = 0; c < contenders.size(); ++c) results[c].medianMs = Median(samples[c]);
    return results;
}

// --- decoders --------------------------------------------------------------------------

std::size_t DecodeOurs(const BenchImage& image)
{
    // A new picture and a new stream for each run, so each run starts at the first byte of the
    // file and pays for setting up the picture object.
    TPNGObject png;
    TReadOnlyMemoryStream stream(image.file.data(), image.file.size());
    png.LoadFromStream(stream);
    return static_cast<std::size_t>(png.Width());
}

// Decodes with libpng to the file's own sample format, with no conversions asked for, into one
// block of rows. Returns the bytes of a row, or 0 when libpng reports an error.
std::size_t DecodeLibpng(const BenchImage& image)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The read position in the in-memory file. libpng hands this struct back to the read callback
    // through its io pointer, and the callback moves the position on by what it copied.
    struct Source {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at;
    } source{&image.file, 0};
    std::unique_ptr<std::uint8_t[]> pixels;
    // libpng reports an error by jumping back here, where setjmp then returns a nonzero value; the
    // read structures are released and 0 stands for the failed decode.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        std::memcpy(out, s->bytes->data() + s->at, n);
        s->at += n;
    });
    png_read_info(png, info);
    // Must come before png_read_update_info, which fixes the row layout: it has libpng merge the
    // Adam7 passes, so that an interlaced file also comes out as full rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Asked after the update, so that it describes the rows as they will be delivered. The buffer
    // is sized from it.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const std::size_t height = png_get_image_height(png, info);
    pixels.reset(new std::uint8_t[rowBytes * height]);
    std::vector<png_bytep> rows(height);
    // png_read_image wants one pointer per row; these all point into the one block, rowBytes
    // apart.
    for (std::size_t y = 0; y < height; ++y) rows[y] = pixels.get() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return rowBytes;
}

// libspng's counterpart of DecodeLibpng: SPNG_FMT_PNG keeps the file's own format, and the output
// buffer is allocated anew at each run. Returns the decoded size, or 0 when the decode fails.
std::size_t DecodeSpng(const BenchImage& image)
{
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, image.file.data(), image.file.size());
    std::size_t size = 0;
    spng_decoded_image_size(context, SPNG_FMT_PNG, &size);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[size]);
    const int result = spng_decode_image(context, pixels.get(), size, SPNG_FMT_PNG, 0);
    spng_ctx_free(context);
    return result == 0 ? size : 0;
}

// The public interface into a buffer the caller holds (the same buffer every
// time, as a program decoding many images does), in the file's own format or
// as RGBA8.
std::size_t DecodePublic(const BenchImage& image, pngmill::Format format)
{
    // Kept between calls and only ever enlarged, so the timed runs do not allocate it once the
    // warm-up has made it big enough. After a larger image it stays longer than needed, which is
    // why DecodeInto gets a span of exactly size bytes.
    static std::vector<std::uint8_t> pixels;
    pngmill::DecodeOptions options;
    options.format = format;
    pngmill::Decoder decoder(std::span<const std::uint8_t>(image.file.data(), image.file.size()), options);
    const std::size_t size = decoder.ImageBytes();
    if (pixels.size() < size) pixels.resize(size);
    decoder.DecodeInto(std::span<std::uint8_t>(pixels.data(), size));
    return size;
}

// The opponent of the RGBA8 case of DecodePublic, with the same kind of reused buffer so that
// neither side pays for an allocation. SPNG_DECODE_TRNS applies a tRNS chunk to the alpha channel.
std::size_t DecodeSpngRgba8(const BenchImage& image)
{
    static std::vector<std::uint8_t> pixels;
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, image.file.data(), image.file.size());
    std::size_t size = 0;
    spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size);
    if (pixels.size() < size) pixels.resize(size);
    const int result = spng_decode_image(context, pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    spng_ctx_free(context);
    return result == 0 ? size : 0;
}

// Joins the contents of the IDAT chunks into the single zlib stream they form, the input of the
// three inflate-only contenders. Expects a well-formed PNG file, as the chunk lengths are used as
// they stand.
std::vector<std::uint8_t> ImageData(const BenchImage& image)
{
    std::vector<std::uint8_t> data;
    // The chunks start after the 8-byte PNG signature.
    std::size_t at = 8;
    // A chunk takes 12 bytes besides its data: length, type and checksum, 4 bytes each. An empty
    // IEND at the end of the file is exactly that long, so it still passes this test and the walk
    // ends right after it.
    while (at + 12 <= image.file.size()) {
        const std::uint8_t* p = image.file.data() + at;
        // PNG lengths are big-endian: the bytes 0, 0, 1, 2 give 258. The widening to 32 bits comes
        // before the shifts because a plain byte would be promoted to int, where a high first byte
        // would run into the sign bit.
        const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        if (std::memcmp(p + 4, "IDAT", 4) == 0) data.insert(data.end(), p + 8, p + 8 + length);
        // From an IHDR at 8 with 13 bytes of data this goes to 8 + 12 + 13 = 33, the start of the
        // next chunk.
        at += 12 + length;
    }
    return data;
}

// zlib's inflate of the same image data into one buffer: the floor.
std::size_t InflateOnly(const std::vector<std::uint8_t>& data, std::size_t rawSize)
{
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[rawSize]);
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(rawSize);
    // Z_FINISH lets zlib do everything in one call, which needs all the input present and room for
    // all the output. rawSize must therefore be the full size of the filtered rows, as RawSize
    // computes it.
    inflate(&stream, Z_FINISH);
    const std::size_t produced = rawSize - stream.avail_out;
    inflateEnd(&stream);
    return produced;
}

// The same inflate with the memory a streaming reader has: input fed in
// 32 KiB pieces, output taken 32 KiB at a time into one buffer.
std::size_t InflateStreaming(const std::vector<std::uint8_t>& data)
{
    // Overwritten by each round of the loop, since only the number of bytes counts. zlib keeps the
    // history it needs for back references itself.
    std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[32768]);
    z_stream stream{};
    inflateInit(&stream);
    std::size_t at = 0;
    std::size_t produced = 0;
    for (;;) {
        // New input is given only when the last piece is used up; a piece may yield more than one
        // 32 KiB block of output, and then the loop goes round without feeding.
        if (stream.avail_in == 0 && at < data.size()) {
            const std::size_t piece = std::min<std::size_t>(32768, data.size() - at);
            stream.next_in = const_cast<Bytef*>(data.data() + at);
            stream.avail_in = static_cast<uInt>(piece);
            at += piece;
        }
        stream.next_out = window.get();
        stream.avail_out = 32768;
        const int result = inflate(&stream, Z_NO_FLUSH);
        // What is no longer free was written: with 2768 bytes left, this round produced 30000.
        produced += 32768 - stream.avail_out;
        // The normal way out is Z_STREAM_END. Data that stops early ends the loop too, because
        // zlib returns Z_BUF_ERROR once it can make no progress.
        if (result != Z_OK) break;
    }
    inflateEnd(&stream);
    return produced;
}

// ISA-L's streaming inflate of the same data, checksum checked, as the
// reader can feed it: 64 KiB in and 256 KiB out a call. The floor of a reader
// built on ISA-L.
std::size_t InflateIsalStreaming(const std::vector<std::uint8_t>& data)
{
    static std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[262144]);
    // On the heap because ISA-L's state is large: it carries its decoding tables and its own
    // history buffer.
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    // Tells ISA-L that the data has a zlib header and trailer, and to verify the checksum. Without
    // it the header bytes would be read as raw deflate data. It has to follow the init call, which
    // resets the field.
    state->crc_flag = ISAL_ZLIB;
    std::size_t at = 0;
    std::size_t produced = 0;
    for (;;) {
        if (state->avail_in == 0 && at < data.size()) {
            const std::size_t piece = std::min<std::size_t>(65536, data.size() - at);
            state->next_in = const_cast<std::uint8_t*>(data.data() + at);
            state->avail_in = static_cast<std::uint32_t>(piece);
            at += piece;
        }
        state->next_out = out.get();
        state->avail_out = 262144;
        const int result = isal_inflate(state.get());
        produced += 262144 - state->avail_out;
        // ISAL_DECOMP_OK does not by itself mean the end of the stream, so the block state has to
        // be looked at as well.
        if (result != ISAL_DECOMP_OK || state->block_state == ISAL_BLOCK_FINISH) break;
        // All the input is consumed and the output was not filled, so nothing more can come;
        // without this a stream that stops early would keep the loop turning.
        if (state->avail_in == 0 && at == data.size() && state->avail_out != 0) break;
    }
    return produced;
}

// The size of the image data once inflated: each row's packed bytes plus its filter byte, for an
// interlaced image summed over the Adam7 passes. InflateOnly uses it as the size of its output
// buffer.
std::size_t RawSize(const BenchImage& image)
{
    // Samples per pixel by PNG colour type: 3 for RGB (2), 4 for RGB with alpha (6), 2 for grey
    // with alpha (4), and 1 for grey (0) and palette (3).
    const int channels = image.colorType == 2 ? 3 : image.colorType == 6 ? 4 : image.colorType == 4 ? 2 : 1;
    // Despite its name this gives whole bytes, rounded up because a PNG row starts on a byte
    // boundary. A 1-bit row 1000 pixels wide takes (1000 + 7) / 8 = 125 bytes, 126 with its filter
    // byte.
    const auto rowBits = [&](std::size_t w) { return (w * channels * image.bitDepth + 7) / 8; };
    if (!image.interlaced) return (rowBits(image.width) + 1) * image.height;
    std::size_t total = 0;
    for (const Adam7Pass& pass : Adam7Passes) {
        const std::size_t w = static_cast<std::size_t>(Adam7PassWidth(pass, image.width));
        // The rows from rowStart on, in steps of rowStep, rounded up. For a pass starting at row 4
        // with step 8, a height of 5 gives (5 - 4 + 7) / 8 = 1 row. A height of 4 gives 0, and the
        // test in front keeps the subtraction from going negative.
        const int rows = image.height > pass.rowStart ? (image.height - pass.rowStart + pass.rowStep - 1) / pass.rowStep : 0;
        // A pass without columns has no rows in the file either, so not even filter bytes may be
        // counted for it.
        if (w > 0) total += (rowBits(w) + 1) * static_cast<std::size_t>(rows);
    }
    return total;
}

// --- encoders --------------------------------------------------------------------------

std::size_t EncodeOurs(TPNGObject& image)
{
    // A new stream for each run, so the returned size is that of one file and not of all the runs
    // together.
    TMemoryStream stream;
    image.SaveToStream(stream);
    return static_cast<std::size_t>(stream.Size());
}

std::size_t EncodeLibpng(const BenchImage& image)
{
    // Level 7 with Sub alone matches what the picture object's writer is measured at, so the table
    // compares code and not settings.
    return EncodeWithLibpng(image, 7, PNG_FILTER_SUB).size();
}

// The bench image's rows one after the other, as the public encoder takes them.
std::vector<std::uint8_t> Packed(const BenchImage& image)
{
    std::vector<std::uint8_t> pixels;
    for (const auto& row : image.rows) pixels.insert(pixels.end(), row.begin(), row.end());
    return pixels;
}

// The public encoder on the rows, in the file's own format.
std::vector<std::uint8_t> EncodePublic(const BenchImage& image, const std::vector<std::uint8_t>& pixels, pngmill::EncodeMode mode,
                                       unsigned threads, pngmill::RestartMarkers markers = pngmill::RestartMarkers::Auto)
{
    // Packed leaves no gaps between rows, so the length of a row is also the stride. The image
    // needs at least one row, and pixels must be that image's Packed result, because the view only
    // points at it.
    const std::size_t rowBytes = image.rows.front().size();
    pngmill::ImageView view;
    view.pixels = pixels.data();
    view.width = static_cast<std::uint32_t>(image.width);
    view.height = static_cast<std::uint32_t>(image.height);
    view.stride = rowBytes;
    view.format = pngmill::Format::File;
    view.colorType = static_cast<pngmill::ColorType>(image.colorType);
    view.bitDepth = static_cast<std::uint8_t>(image.bitDepth);
    pngmill::EncodeOptions options;
    options.mode = mode;
    options.threads = threads;
    options.interlace = image.interlaced;
    options.restartMarkers = markers;
    pngmill::Metadata metadata;
    // The palette is a flat list of red, green and blue bytes: 6 bytes give two entries, at i = 0
    // and 3. An image without a palette adds none.
    for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3)
        metadata.palette.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    return pngmill::EncodeToMemory(view, options, metadata);
}

// The file-format decode used for the restart marker table, with a chosen number of threads. The
// flag is read after DecodeInto, as it tells how that decode went; callers that do not care leave
// the pointer null.
std::size_t DecodePublic(const std::vector<std::uint8_t>& file, unsigned threads, bool* parallel = nullptr)
{
    pngmill::DecodeOptions options;
    options.format = pngmill::Format::File;
    options.threads = threads;
    pngmill::Decoder decoder(file, options);
    static thread_local std::vector<std::uint8_t> out;
    out.resize(decoder.ImageBytes());
    decoder.DecodeInto(out);
    if (parallel != nullptr) *parallel = decoder.DecodedInParallel();
    return out.size();
}

// Whether a file decodes to the rows given.
bool SameRows(const std::vector<std::uint8_t>& file, const BenchImage& image)
{
    pngmill::DecodeOptions options;
    options.format = pngmill::Format::File;
    pngmill::Decoder decoder(file, options);
    std::vector<std::uint8_t> out(decoder.ImageBytes());
    decoder.DecodeInto(out);
    // The decoder delivers the rows back to back, while the bench image holds each in its own
    // vector; at walks the decoded block one row at a time.
    std::size_t at = 0;
    for (const auto& row : image.rows) {
        if (std::memcmp(out.data() + at, row.data(), row.size()) != 0) return false;
        at += row.size();
    }
    return true;
}

// For each image whose name contains filter (an empty filter takes all), times the encoders on
// identical samples and prints four lines: times, two sets of ratios, and sizes. withSmall adds
// the Small mode to both the check and the timing.
void PrintModesTable(const std::vector<BenchImage>& set, int rounds, const std::string& filter, bool withSmall)
{
    std::printf("\nThe public encoder's modes at 1 and 4 threads against libpng at level 7 with Sub (l7sub) and at\n"
                "its defaults (l6adapt). Median ms, then each time / libpng l7sub's, then bytes.\n");
    std::printf("%-24s %8s %8s %8s %8s %8s %8s %8s %8s\n", "image", "l7sub", "l6adapt", "fast/1", "fast/4", "deflt/1", "deflt/4",
                "small/1", "small/4");
    using pngmill::EncodeMode;
    for (const BenchImage& image : set) {
        if (!filter.empty() && image.name.find(filter) == std::string::npos) continue;
        // Every encoder gets the same samples (see the table above).
        BenchImage same = image;
        // PNG stores 16-bit samples high byte first, so the odd positions are the low bytes: 0x12
        // 0x34 becomes 0x12 0x00. This has to happen before Packed, so that libpng and the public
        // encoder see the same data.
        if (same.bitDepth == 16)
            for (auto& row : same.rows)
                for (std::size_t i = 1; i < row.size(); i += 2) row[i] = 0;
        const std::vector<std::uint8_t> pixels = Packed(same);
        // The two libpng entries must stay first and second: the ratio lines below divide by
        // results[0] and results[1].
        std::vector<Contender> contenders = {
            {"l7sub", [&] { return EncodeWithLibpng(same, 7, PNG_FILTER_SUB).size(); }},
            {"l6adapt", [&] { return EncodeWithLibpng(same).size(); }},
            {"fast/1", [&] { return EncodePublic(same, pixels, EncodeMode::Fast, 1).size(); }},
            {"fast/4", [&] { return EncodePublic(same, pixels, EncodeMode::Fast, 4).size(); }},
            {"deflt/1", [&] { return EncodePublic(same, pixels, EncodeMode::Default, 1).size(); }},
            {"deflt/4", [&] { return EncodePublic(same, pixels, EncodeMode::Default, 4).size(); }},
        };
        if (withSmall) {
            contenders.push_back({"small/1", [&] { return EncodePublic(same, pixels, EncodeMode::Small, 1).size(); }});
            contenders.push_back({"small/4", [&] { return EncodePublic(same, pixels, EncodeMode::Small, 4).size(); }});
        }
        // Checks outside the timing that each mode's file, written on 4 threads, decodes back to
        // the rows. A mismatch is printed above the image's figures and does not stop the run.
        for (EncodeMode mode : {EncodeMode::Fast, EncodeMode::Default, EncodeMode::Small}) {
            if (mode == EncodeMode::Small && !withSmall) continue;
            if (!SameRows(EncodePublic(same, pixels, mode, 4), same)) std::printf("  (%s: the file does not decode to its rows)\n", same.name.c_str());
        }
        const auto results = Measure(contenders, rounds);
        std::printf("%-24s", image.name.c_str());
        for (const Result& r : results) std::printf(" %8.2f", r.medianMs);
        std::printf("\n%-24s", "  / l7sub");
        for (const Result& r : results) std::printf(" %8.4f", r.medianMs / results[0].medianMs);
        std::printf("\n%-24s", "  / l6adapt");
        for (const Result& r : results) std::printf(" %8.4f", r.medianMs / results[1].medianMs);
        std::printf("\n%-24s", "  bytes");
        for (const Result& r : results) std::printf(" %8zu", r.size);
        std::printf("\n");
    }
}

// Shows what restart markers bring when decoding. The two files of an image come from the same
// mode and thread count and differ in the marker setting alone, so plain/1 against mark/1 shows
// the cost of markers, and mark/4 against mark/1 the gain from threads.
void PrintRestartTable(const std::vector<BenchImage>& set, int rounds, const std::string& filter)
{
    std::printf("\nDecoding files with restart markers (written by the fast mode, mARK always) through the public\n"
                "decoder to the file's format, at 1 and 4 threads; the same file without markers at 1 thread.\n");
    std::printf("%-24s %9s %9s %9s %8s %9s %9s\n", "image", "plain/1", "mark/1", "mark/4", "4 / 1", "segments", "bytes");
    for (const BenchImage& image : set) {
        if (!filter.empty() && image.name.find(filter) == std::string::npos) continue;
        if (image.interlaced) continue;
        const std::vector<std::uint8_t> pixels = Packed(image);
        const auto marked = EncodePublic(image, pixels, pngmill::EncodeMode::Fast, 4, pngmill::RestartMarkers::Always);
        const auto plain = EncodePublic(image, pixels, pngmill::EncodeMode::Fast, 4, pngmill::RestartMarkers::Never);
        bool parallel = false;
        // One decode outside the timing, just to learn whether the decoder really worked in
        // parallel; if it did not, the row says so, since its mark/4 figure then shows no gain
        // from threads.
        DecodePublic(marked, 4, &parallel);
        const auto results = Measure({{"plain/1", [&] { return DecodePublic(plain, 1); }},
                                      {"mark/1", [&] { return DecodePublic(marked, 1); }},
                                      {"mark/4", [&] { return DecodePublic(marked, 4); }}},
                                     rounds);
        // Taken from the mARK chunk: bytes 2 to 5 of its data, big-endian, so 0, 0, 0, 4 there
        // prints 4. Stays 0 when the header holds no such chunk or one shorter than 6 bytes.
        std::size_t segments = 0;
        pngmill::Decoder decoder(marked);
        decoder.ReadHeader();
        for (const auto& chunk : decoder.GetMetadata().chunks)
            if (std::string_view(chunk.type.data(), 4) == "mARK" && chunk.data.size() >= 6)
                segments = (std::size_t{chunk.data[2]} << 24) | (std::size_t{chunk.data[3]} << 16) | (std::size_t{chunk.data[4]} << 8) | chunk.data[5];
        std::printf("%-24s %9.2f %9.2f %9.2f %8.3f %9zu %9zu%s\n", image.name.c_str(), results[0].medianMs, results[1].medianMs,
                    results[2].medianMs, results[2].medianMs / results[1].medianMs, segments, marked.size(),
                    parallel ? "" : "  (not in parallel)");
    }
}

// --- drawing ---------------------------------------------------------------------------

std::size_t DrawInto(TPNGObject& image, HDC surface, TCanvas& canvas)
{
    (void)surface;
    image.Draw(&canvas, Rect(0, 0, 250, 250));
    // A contender has to return a size; drawing has none of interest, so this is a constant.
    return 250;
}

// Compares whole decoders with the bare inflate of the same image data, which shows how much of
// our time goes to everything besides decompression. A ratio below 1 means ours is the faster.
void PrintDecodeTable(const std::vector<BenchImage>& set, int rounds, const std::string& filter)
{
    std::printf("\nDecode from memory (median ms; ratios: ours / other). inflate: zlib alone, all input and output\n"
                "at once; streamed: zlib alone, 32 KiB pieces in and out, the memory a streaming reader has;\n"
                "isa-l: ISA-L's streaming inflate alone, 64 KiB in and 256 KiB out a call.\n");
    std::printf("%-24s %8s %8s %8s %8s %8s %8s %8s %8s %8s %9s %8s\n", "image", "ours", "libpng", "libspng", "inflate",
                "streamed", "isa-l", "/libpng", "/libspng", "/inflate", "/streamed", "/isa-l");
    for (const BenchImage& image : set) {
        if (!filter.empty() && image.name.find(filter) == std::string::npos) continue;
        // Joined and sized before the measurement, so the inflate contenders are timed on
        // decompression alone.
        const auto data = ImageData(image);
        const std::size_t raw = RawSize(image);
        const auto results = Measure({{"ours", [&] { return DecodeOurs(image); }},
                                      {"libpng", [&] { return DecodeLibpng(image); }},
                                      {"libspng", [&] { return DecodeSpng(image); }},
                                      {"inflate", [&] { return InflateOnly(data, raw); }},
                                      {"streamed", [&] { return InflateStreaming(data); }},
                                      {"isa-l", [&] { return InflateIsalStreaming(data); }}},
                                     rounds);
        std::printf("%-24s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.3f %8.3f %8.3f %9.3f %8.3f\n", image.name.c_str(),
                    results[0].medianMs, results[1].medianMs, results[2].medianMs, results[3].medianMs, results[4].medianMs,
                    results[5].medianMs, results[0].medianMs / results[1].medianMs, results[0].medianMs / results[2].medianMs,
                    results[0].medianMs / results[3].medianMs, results[0].medianMs / results[4].medianMs,
                    results[0].medianMs / results[5].medianMs);
    }
}

// The first two ratios set the public interface against the picture object, the last one its RGBA8
// output against libspng's. The picture object is made anew at each run, while the other three
// write into buffers they keep.
void PrintPublicDecodeTable(const std::vector<BenchImage>& set, int rounds, const std::string& filter)
{
    std::printf("\nDecode through the public interface into the caller's buffer (median ms): the file's own format\n"
                "and RGBA8, against the picture object's decode (ours) and libspng's to SPNG_FMT_RGBA8.\n");
    std::printf("%-24s %8s %8s %8s %8s %8s %8s %8s\n", "image", "ours", "file", "rgba8", "spng8", "file/ours", "rgba8/ours",
                "/spng8");
    for (const BenchImage& image : set) {
        if (!filter.empty() && image.name.find(filter) == std::string::npos) continue;
        const auto results = Measure({{"ours", [&] { return DecodeOurs(image); }},
                                      {"file", [&] { return DecodePublic(image, pngmill::Format::File); }},
                                      {"rgba8", [&] { return DecodePublic(image, pngmill::Format::Rgba8); }},
                                      {"spng8", [&] { return DecodeSpngRgba8(image); }}},
                                     rounds);
        std::printf("%-24s %8.2f %8.2f %8.2f %8.2f %9.3f %10.3f %8.3f\n", image.name.c_str(), results[0].medianMs,
                    results[1].medianMs, results[2].medianMs, results[3].medianMs, results[1].medianMs / results[0].medianMs,
                    results[2].medianMs / results[0].medianMs, results[2].medianMs / results[3].medianMs);
    }
}

void PrintEncodeTable(const std::vector<BenchImage>& set, int rounds, const std::string& filter)
{
    std::printf("\nThe picture object's writer at level 7 with the Sub filter only, on 1 and 4 threads, against\n"
                "libpng at the same settings (median ms; bytes)\n");
    std::printf("%-24s %9s %9s %9s %8s %10s %11s %11s %11s %10s\n", "image", "ours/1", "ours/4", "libpng", "1 / 4", "4/libpng",
                "bytes/1", "bytes/4", "libpng", "4 / 1");
    for (const BenchImage& image : set) {
        if (!filter.empty() && image.name.find(filter) == std::string::npos) continue;
        // One picture per thread setting, both loaded from the same file before the timing starts,
        // so the measured runs only encode.
        TPNGObject one, four;
        TReadOnlyMemoryStream stream(image.file.data(), image.file.size());
        one.LoadFromStream(stream);
        TReadOnlyMemoryStream again(image.file.data(), image.file.size());
        four.LoadFromStream(again);
        one.SetEncodeThreads(1);
        four.SetEncodeThreads(4);
        // Both write the same samples: the storage keeps the high byte of a
        // 16-bit sample, so libpng gets rows whose low bytes are 0 as well.
        BenchImage same = image;
        if (same.bitDepth == 16)
            for (auto& row : same.rows)
                for (std::size_t i = 1; i < row.size(); i += 2) row[i] = 0;
        const auto results = Measure({{"ours/1", [&] { return EncodeOurs(one); }},
                                      {"ours/4", [&] { return EncodeOurs(four); }},
                                      {"libpng", [&] { return EncodeLibpng(same); }}},
                                     rounds);
        // The column 1 / 4 is the speed-up from threads, above 1 when 4 threads are faster. The
        // last column divides the sizes instead, and shows how much larger the file written on 4
        // threads is.
        std::printf("%-24s %9.2f %9.2f %9.2f %8.2f %10.3f %11zu %11zu %11zu %10.5f\n", image.name.c_str(), results[0].medianMs,
                    results[1].medianMs, results[2].medianMs, results[0].medianMs / results[1].medianMs,
                    results[1].medianMs / results[2].medianMs, results[0].size, results[1].size, results[2].size,
                    static_cast<double>(results[1].size) / static_cast<double>(results[0].size));
    }
}

// Draws the first image of the set, scaled down. The printed line gives that image's size and
// depth as fixed text, so it holds only while the set begins with such an image.
void PrintDrawTable(const std::vector<BenchImage>& set, int rounds)
{
    TPNGObject qr;
    TReadOnlyMemoryStream stream(set.front().file.data(), set.front().file.size());
    qr.LoadFromStream(stream);
    std::vector<std::uint32_t> pixels(250 * 250);
    // The surface draws into the vector's memory, 250 pixels of 4 bytes to a row, so pixels must
    // outlive it; it is deleted before the function returns.
    HDC surface = CreateSurfaceDC(pixels.data(), 250, 250, 250 * 4, 96, 96);
    TCanvas canvas;
    canvas.SetHandle(surface);
    const auto results = Measure({{"draw", [&] { return DrawInto(qr, surface, canvas); }}}, rounds);
    std::printf("\nDraw the 1000x1000 1-bit image into a 250x250 surface: %.3f ms\n", results[0].medianMs);
    DeleteDC(surface);
}

}  // namespace

// Reads the options, builds the image set once, and then either writes it out as files or prints
// the chosen tables. Bad arguments end with 2 before any image is made.
int main(int argc, char** argv)
{
    int rounds = 15;
    std::string filter;
    std::string only;
    std::string writeTo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that comes last without its value fails the i + 1 < argc test and falls
        // through to the usage text. atoi gives 0 for text that is no number, which becomes 1
        // round.
        if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--filter" && i + 1 < argc) filter = argv[++i];
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else if (arg == "--write-images" && i + 1 < argc) writeTo = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: png-bench [--rounds N] [--filter TEXT] [--only decode|public|encode|modes|modes+small|restart|draw] [--write-images DIR]\n");
            return 2;
        }
    }
    const std::vector<BenchImage> set = MakeImageSet();
    if (!writeTo.empty()) {
        // The image set as files, for whole-process comparisons.
        for (const BenchImage& image : set) {
            std::string name = image.name;
            for (char& c : name)
                if (c == ' ') c = '-';
            const std::string path = writeTo + "/" + name + ".png";
            // The folder must exist, since fopen creates the file only. Just the files that could
            // be opened are listed.
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(image.file.data(), 1, image.file.size(), file);
                std::fclose(file);
                std::printf("%s\n", path.c_str());
            }
        }
        return 0;
    }
    std::printf("Image set (written by libpng %s with its defaults):\n", PNG_LIBPNG_VER_STRING);
    for (const BenchImage& image : set) std::printf("  %-24s %9zu bytes\n", image.name.c_str(), image.file.size());
    // Without --only each table is printed; a word that matches none of them leaves just the list
    // of images.
    if (only.empty() || only == "decode") PrintDecodeTable(set, rounds, filter);
    if (only.empty() || only == "public") PrintPublicDecodeTable(set, rounds, filter);
    if (only.empty() || only == "encode") PrintEncodeTable(set, rounds, filter);
    // The Small mode is measured only when asked for as modes+small; a run without --only leaves
    // it out.
    if (only.empty() || only == "modes" || only == "modes+small") PrintModesTable(set, rounds, filter, only == "modes+small");
    if (only.empty() || only == "restart") PrintRestartTable(set, rounds, filter);
    if (only.empty() || only == "draw") PrintDrawTable(set, rounds);
    return 0;
}
