#include "png/decode/restart_markers.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "png/checksum/adler32.h"
#include "png/checksum/crc32.h"
#include "png/chunks/header.h"
#include "png/core/cpus.h"
#include "png/core/pngshared.h"
#include "png/decode/formats.h"
#include "png/decode/image_inflater.h"
#include "png/filter/unfilter.h"
#include "png/filter/unfilter_group.h"

namespace pngmill::detail {

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// An IDAT chunk as read: its data sits in the image data's buffer.
struct Chunk {
    std::uint64_t offset;  // of the chunk's head in the stream
    std::size_t at;        // of its data in the buffer
    std::uint32_t length;
    std::uint32_t crc;     // as the chunk carries it
};

struct Segment {
    std::uint64_t offset = 0;  // of its first chunk's head
    std::uint32_t firstRow = 0;
    std::uint32_t rows = 0;
    // Its chunks; the last segment's: every IDAT chunk read.
    std::vector<Chunk> chunks;
    // What decoding it found.
    bool ok = false;
    std::uint32_t adler = Adler32Start;
    std::uint32_t trailer = 0;
    std::size_t endChunkOfStream = 0;  // the last segment: the chunk the stream ends in
};

// The work of one segment: inflate, check, unfilter, convert.
class SegmentDecoder {
public:
    SegmentDecoder(const Header& header, const Metadata& metadata, const DecodeOptions& options, const std::uint8_t* bytes,
                   std::uint8_t* out, std::size_t stride)
        : header_(header), bytes_(bytes), out_(out), stride_(stride), rowBytes_(FileRowBytes(header, header.width)),
          step_(FilterStepOf(header)), convert_(header, options.format, metadata, options.applyGamma),
          state_(std::make_unique<inflate_state>()), zero_(rowBytes_, 0)
    {
    }

    void Decode(Segment& segment, bool first, bool last)
    {
        if (segment.chunks.empty()) return;
        if (CheckCrc)
            for (const Chunk& c : segment.chunks)
                if (Crc32Final(Crc32Update(Crc32Update(Crc32Start, "IDAT", 4), bytes_ + c.at, c.length)) != c.crc) return;
        const std::uint8_t* in = bytes_ + segment.chunks.front().at;
        const std::uint8_t* end = bytes_ + segment.chunks.back().at + segment.chunks.back().length;
        if (first) {
            // The zlib header, as zlib's inflate checks it, with no preset dictionary.
            if (end - in < 2) return;
            const unsigned cmf = in[0], flg = in[1];
            if ((cmf * 256u + flg) % 31 != 0 || (cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) + 8 > 15 || (flg & 0x20) != 0) return;
            in += 2;
        }
        filtered_.resize((rowBytes_ + 1) * segment.rows);
        const std::uint8_t* trailer = nullptr;
        if (!Inflate(in, static_cast<std::size_t>(end - in), last, trailer)) return;
        if (last) {
            // The stream ends in the first chunk whose data reaches the
            // trailer's end.
            const auto endAt = static_cast<std::size_t>(trailer - bytes_) + 4;
            std::size_t c = 0;
            while (c < segment.chunks.size() && segment.chunks[c].at + segment.chunks[c].length < endAt) ++c;
            if (c == segment.chunks.size()) return;
            segment.endChunkOfStream = c;
            segment.trailer = BigEndian32(trailer);
        }
        segment.adler = Adler32Update(Adler32Start, filtered_.data(), filtered_.size());
        segment.ok = Unfilter(segment, first);
    }

private:
    // Raw deflate from in to exactly the segment's bytes: ended at a block's
    // end with every byte taken (the stream's end, then four bytes, for the last).
    bool Inflate(const std::uint8_t* in, std::size_t size, bool last, const std::uint8_t*& trailer)
    {
        inflate_state* state = state_.get();
        isal_inflate_init(state);
        state->crc_flag = ISAL_DEFLATE;
        state->next_in = const_cast<std::uint8_t*>(in);
        state->avail_in = static_cast<std::uint32_t>(size);
        std::size_t produced = 0;
        std::uint8_t spare[8];
        for (;;) {
            // Output in steps, so that the code of each block that spans a
            // step is looked at; past the segment's rows, a few bytes of room
            // to see that no more come.
            const std::size_t room = std::min<std::size_t>(filtered_.size() - produced, 1u << 18);
            state->next_out = room > 0 ? filtered_.data() + produced : spare;
            state->avail_out = static_cast<std::uint32_t>(room > 0 ? room : sizeof spare);
            const std::uint32_t outBefore = state->avail_out;
            const std::uint32_t inBefore = state->avail_in;
            const std::int32_t bitsBefore = state->read_in_length;
            if (isal_inflate(state) != ISAL_DECOMP_OK) return false;
            const std::uint32_t made = outBefore - state->avail_out;
            if (room == 0 && made != 0) return false;
            produced += made;
            if (IsalCodeMayBeRefusedByZlib(*state)) return false;
            if (state->block_state == ISAL_BLOCK_INPUT_DONE || state->block_state == ISAL_BLOCK_FINISH) break;
            const bool moved = made != 0 || state->avail_in != inBefore || state->read_in_length != bitsBefore;
            if (!moved || (state->avail_in == 0 && produced == filtered_.size() && room == 0)) break;
        }
        if (produced != filtered_.size() || state->tmp_in_size != 0) return false;
        const bool ended = state->block_state == ISAL_BLOCK_INPUT_DONE || state->block_state == ISAL_BLOCK_FINISH;
        // A block's end: the next header not begun, or begun with no bit of it held.
        if (!last)
            return (state->block_state == ISAL_BLOCK_NEW_HDR || state->block_state == ISAL_BLOCK_HDR) && state->avail_in == 0 &&
                   state->read_in_length == 0;
        if (!ended) return false;
        // Whole bytes ISA-L holds in its bit buffer come after the stream
        // (the bits of a part byte are the last byte's padding).
        const std::uint8_t* after = state->next_in - state->read_in_length / 8;
        if (in + size - after != 4) return false;
        trailer = after;
        return true;
    }

    bool Unfilter(const Segment& segment, bool first)
    {
        const std::size_t rowSize = rowBytes_ + 1;
        if (!first && filtered_[0] > FilterSub) return false;
        for (std::uint32_t i = 0; i < segment.rows; ++i)
            if (filtered_[rowSize * i] > FilterPaeth) return false;
        const std::uint8_t* row = filtered_.data();
        const std::uint8_t* previous = zero_.data();
        if (!convert_.Identity()) {
            buffers_.resize(2 * rowBytes_);
            for (std::uint32_t i = 0; i < segment.rows; ++i, row += rowSize) {
                std::uint8_t* target = buffers_.data() + rowBytes_ * (i % 2);
                UnfilterRow(row[0], row + 1, previous, target, rowBytes_, step_);
                convert_.Convert(target, out_ + stride_ * (segment.firstRow + i), header_.width);
                previous = target;
            }
            return true;
        }
        // Straight into the caller's rows: groups of rows at once where they
        // are of the filters that pay for it, then pairs, then single rows.
        const std::size_t wide = WideRowGroupSize(rowBytes_, step_);
        const std::size_t group = wide > 0 ? wide : RowGroupSize(rowBytes_, step_);
        std::array<const std::uint8_t*, 64> raw{};
        std::array<std::uint8_t*, 64> into{};
        for (std::uint32_t i = 0; i < segment.rows;) {
            std::uint8_t* target = out_ + stride_ * (segment.firstRow + i);
            if (group > 0 && group <= raw.size() && i + group <= segment.rows) {
                for (std::size_t k = 0; k < group; ++k) {
                    raw[k] = row + k * rowSize;
                    into[k] = target + k * stride_;
                }
                if (UnfilterRowGroup(raw.data(), into.data(), previous, rowBytes_, step_, false, group)) {
                    previous = into[group - 1];
                    row += group * rowSize;
                    i += static_cast<std::uint32_t>(group);
                    continue;
                }
            }
            if (i + 2 <= segment.rows &&
                UnfilterRowPair(row, row + rowSize, previous, target, target + stride_, rowBytes_, step_)) {
                previous = target + stride_;
                row += 2 * rowSize;
                i += 2;
                continue;
            }
            UnfilterRow(row[0], row + 1, previous, target, rowBytes_, step_);
            previous = target;
            row += rowSize;
            ++i;
        }
        return true;
    }

    const Header& header_;
    const std::uint8_t* bytes_;
    std::uint8_t* out_;
    std::size_t stride_;
    std::size_t rowBytes_;
    unsigned step_;
    RowConverter convert_;
    std::unique_ptr<inflate_state> state_;
    std::vector<std::uint8_t> zero_;
    std::vector<std::uint8_t> buffers_;
    std::vector<std::uint8_t> filtered_;
};

}  // namespace

std::optional<RestartMarkers> ParseRestartMarkers(const std::vector<std::uint8_t>& data, std::uint32_t imageHeight)
{
    if (data.size() < 6 || data[0] != 0 || data[1] != 0) return std::nullopt;
    RestartMarkers markers;
    markers.segments = BigEndian32(data.data() + 2);
    if (markers.segments < 2 || markers.segments >= imageHeight || data.size() != 6 + 4 * std::size_t{markers.segments - 1})
        return std::nullopt;
    for (std::uint32_t i = 1; i < markers.segments; ++i) {
        const std::uint32_t offset = BigEndian32(data.data() + 6 + 4 * std::size_t{i - 1});
        if (offset == 0 || offset > 0x7FFFFFFFu) return std::nullopt;
        markers.offsets.push_back(offset);
    }
    return markers;
}

bool DecodeRestartSegments(ByteSource& source, const ChunkHead& first, const Header& header, const Metadata& metadata,
                           const DecodeOptions& options, std::uint8_t* out, std::size_t stride, std::uint64_t& afterImage)
{
    const unsigned threads = options.threads == 0 ? UsableCpus() : options.threads;
    // Below some 128 KiB of rows, starting threads costs more than it saves.
    constexpr std::uint64_t LeastImageBytes = 128 * 1024;
    if (threads < 2 || header.interlace != 0 || ZlibForcedForImageData() || ImageDataBytes(header) < LeastImageBytes) return false;
    const RawChunk* mark = nullptr;
    for (const RawChunk& chunk : metadata.chunks)
        if (std::string_view(chunk.type.data(), 4) == "mARK" && chunk.place != Place::AfterImageData) {
            // Only once, the format says.
            if (mark != nullptr) return false;
            mark = &chunk;
        }
    if (mark == nullptr) return false;
    const std::optional<RestartMarkers> markers = ParseRestartMarkers(mark->data, header.height);
    if (!markers) return false;

    const std::int64_t start = source.Position();
    if (start < 0) return false;
    // Where the stream's offsets stand in the source's places.
    const std::int64_t base = start - static_cast<std::int64_t>(first.offset + 8);
    const std::uint32_t segmentCount = markers->segments;
    std::vector<Segment> segments(segmentCount);
    for (std::uint32_t i = 0, row = 0; i < segmentCount; ++i) {
        segments[i].offset = i == 0 ? first.offset : segments[i - 1].offset + markers->offsets[i - 1];
        segments[i].firstRow = row;
        segments[i].rows = header.height / segmentCount + (i == 0 ? header.height % segmentCount : 0);
        row += segments[i].rows;
    }
    // The image data, read once into one buffer as large as it can be
    // (stored blocks at most); pages are touched only as it fills.
    const std::uint64_t raw = ImageDataBytes(header);
    const std::uint64_t most = raw + raw / 1024 * 5 + 65536 * std::uint64_t{segmentCount};
    bool done = false;
    try {
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[most]);
        // The threads take segments as the reading hands them over.
        std::mutex mutex;
        std::condition_variable readMore;
        std::size_t published = 0;
        bool readFailed = false;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&] {
            try {
                SegmentDecoder decoder(header, metadata, options, bytes.get(), out, stride);
                for (;;) {
                    const std::size_t i = next.fetch_add(1);
                    if (i >= segments.size()) return;
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        readMore.wait(lock, [&] { return published > i || readFailed || failed.load(); });
                        if (published <= i || failed.load()) return;
                    }
                    decoder.Decode(segments[i], i == 0, i + 1 == segments.size());
                    if (!segments[i].ok) failed.store(true);
                }
            } catch (...) {
                failed.store(true);
            }
            readMore.notify_all();
        };
        const auto publish = [&](std::size_t count, bool fault) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                published = count;
                readFailed = readFailed || fault;
            }
            readMore.notify_all();
        };
        {
            std::vector<std::thread> helpers;
            // Joined on every way out, a reader that throws included.
            struct Join {
                std::vector<std::thread>& threads;
                const std::function<void()> stop;
                ~Join()
                {
                    stop();
                    for (std::thread& t : threads) t.join();
                }
            } join{helpers, [&] { publish(published, true); }};
            const std::size_t count = std::min<std::size_t>(threads, segments.size());
            for (std::size_t i = 1; i < count; ++i) helpers.emplace_back(work);

            // The chunks, segment by segment: each segment begins at the head
            // of a chunk.
            ChunkHead head = first;
            std::size_t filled = 0;
            std::size_t segment = 0;
            bool ok = true;
            for (;;) {
                while (segment + 1 < segments.size() && head.offset == segments[segment + 1].offset && ok) {
                    if (segments[segment].chunks.empty()) ok = false;
                    publish(++segment, false);
                }
                if (!ok || (segment + 1 < segments.size() && head.offset > segments[segment + 1].offset) ||
                    filled + head.length > most) {
                    ok = false;
                    break;
                }
                std::uint8_t crc[4];
                if (source.ReadFully(bytes.get() + filled, head.length) != head.length || source.ReadFully(crc, 4) != 4) {
                    ok = false;
                    break;
                }
                segments[segment].chunks.push_back({head.offset, filled, head.length, BigEndian32(crc)});
                filled += head.length;
                std::uint8_t nextHead[8];
                if (source.ReadFully(nextHead, 8) != 8 || std::memcmp(nextHead + 4, "IDAT", 4) != 0) break;
                head.offset += 12 + std::uint64_t{head.length};
                head.length = BigEndian32(nextHead);
                if (head.length > 0x7FFFFFFFu) break;
            }
            ok = ok && segment + 1 == segments.size();
            publish(ok ? segments.size() : segment, !ok);
            if (ok) work();
        }
        if (!failed.load() && segments.back().ok) {
            std::uint32_t adler = Adler32Start;
            const std::size_t rowBytes = FileRowBytes(header, header.width) + 1;
            for (const Segment& segment : segments)
                adler = static_cast<std::uint32_t>(adler32_combine(adler, segment.adler, static_cast<z_off_t>(rowBytes * segment.rows)));
            const Chunk& end = segments.back().chunks[segments.back().endChunkOfStream];
            if (adler == segments.back().trailer) {
                afterImage = end.offset + 12 + end.length;
                done = source.Seek(base + static_cast<std::int64_t>(afterImage));
            }
        }
    } catch (...) {
        done = false;
    }
    if (done) return true;
    if (!source.Seek(start)) throw Error(ErrorCode::ReadFailed, "IDAT", first.offset);
    return false;
}

}  // namespace pngmill::detail
