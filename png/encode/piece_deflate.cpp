#include "png/encode/piece_deflate.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "png/checksum/adler32.h"
#include "png/checksum/crc32.h"
#include "png/core/error.h"

namespace pngmill::detail {

namespace {

constexpr std::size_t DictionaryBytes = 32768;
// The rows of each of the three places coders are tried on.
constexpr std::size_t SampleBytes = 16384;

void DeflateZlib(const Coder& coder, std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data, bool last,
                 std::vector<std::uint8_t>& out)
{
    // A small input alone needs no 32 KiB window nor a hash table of 64K
    // heads, which deflateInit clears and which cost more than deflating a
    // small image. The window still reaches back over all of the input, and
    // the symbol buffer still holds it whole, so that blocks end where they
    // would have; only hash collisions differ. The stream's header is ours,
    // and its 32 KiB window stays right for the smaller one.
    int windowBits = 15;
    int memLevel = coder.memLevel;
    if (dictionary.empty()) {
        // zlib keeps the last 262 bytes of its window for looking ahead.
        while (windowBits > 9 && (std::size_t{1} << (windowBits - 1)) >= data.size() + 262) --windowBits;
        // The symbol buffer holds 2^(memLevel + 6) symbols: kept above the
        // input's bytes, so that no block ends early.
        while (memLevel > 1 && (std::size_t{1} << (memLevel + 5)) > data.size()) --memLevel;
    }
    z_stream stream{};
    int result = deflateInit2(&stream, coder.level, Z_DEFLATED, -windowBits, memLevel, coder.strategy);
    if (result != Z_OK) Fail(result == Z_MEM_ERROR ? ErrorCode::OutOfMemory : ErrorCode::DeflateFailed, "IDAT", 0, ZlibResultText(result));
    struct End {
        z_stream* s;
        ~End() { deflateEnd(s); }
    } end{&stream};
    if (coder.maxChain > 0) deflateTune(&stream, coder.goodLength, coder.maxLazy, coder.niceLength, coder.maxChain);
    if (!dictionary.empty()) {
        result = deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
        if (result != Z_OK) Fail(ErrorCode::DeflateFailed, "IDAT", 0, ZlibResultText(result));
    }
    // deflateBound covers the stream; the loop grows the buffer only should
    // a flush want a few bytes more.
    std::size_t capacity = deflateBound(&stream, data.size()) + 16;
    out.resize(capacity);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(capacity);
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
        result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR) Fail(ErrorCode::DeflateFailed, "IDAT", 0, ZlibResultText(result));
        if (last ? result == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) break;
        const std::size_t used = capacity - stream.avail_out;
        capacity += 65536;
        out.resize(capacity);
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(capacity - used);
    }
    out.resize(capacity - stream.avail_out);
}

void DeflateIsal(const Coder& coder, Workspace& work, std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data,
                 bool last, std::vector<std::uint8_t>& out)
{
    if (!work.isal) {
        work.isal = std::make_unique<isal_zstream>();
        work.levelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
    }
    isal_zstream* stream = work.isal.get();
    isal_deflate_init(stream);
    stream->level = 1;
    stream->level_buf = work.levelBuffer.data();
    stream->level_buf_size = static_cast<std::uint32_t>(work.levelBuffer.size());
    stream->gzip_flag = IGZIP_DEFLATE;
    stream->hist_bits = static_cast<std::uint16_t>(std::clamp(coder.historyBits, 1u, 15u));
    if (!dictionary.empty() &&
        isal_deflate_set_dict(stream, const_cast<std::uint8_t*>(dictionary.data()), static_cast<std::uint32_t>(dictionary.size())) != COMP_OK)
        Fail(ErrorCode::DeflateFailed, "IDAT");
    // Stored blocks bound what any input can grow to.
    std::size_t capacity = data.size() + data.size() / 16 + 1024;
    out.resize(capacity);
    stream->next_in = const_cast<std::uint8_t*>(data.data());
    stream->avail_in = static_cast<std::uint32_t>(data.size());
    stream->next_out = out.data();
    stream->avail_out = static_cast<std::uint32_t>(capacity);
    stream->end_of_stream = last ? 1 : 0;
    stream->flush = last ? NO_FLUSH : FULL_FLUSH;
    for (;;) {
        if (isal_deflate(stream) != COMP_OK) Fail(ErrorCode::DeflateFailed, "IDAT");
        // A flush is through once the input is taken and room is left.
        const bool done = last ? stream->internal_state.state == ZSTATE_END : (stream->avail_in == 0 && stream->avail_out > 0);
        if (done) break;
        const std::size_t used = capacity - stream->avail_out;
        capacity += 65536;
        out.resize(capacity);
        stream->next_out = out.data() + used;
        stream->avail_out = static_cast<std::uint32_t>(capacity - used);
    }
    out.resize(capacity - stream->avail_out);
}

void DeflateFlatAfter(const Coder& coder, Workspace& work, std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data,
                      std::span<const RowRun> layout, bool last, std::vector<std::uint8_t>& out)
{
    if (dictionary.empty()) {
        DeflateFlat(data, 0, layout, coder.effort, last, work.flat, out);
        return;
    }
    // The coder looks back into the same buffer.
    work.window.assign(dictionary.begin(), dictionary.end());
    work.window.insert(work.window.end(), data.begin(), data.end());
    DeflateFlat(work.window, dictionary.size(), layout, coder.effort, last, work.flat, out);
}

void DeflateWith(const Coder& coder, Workspace& work, std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data,
                 std::span<const RowRun> layout, bool last, std::vector<std::uint8_t>& out)
{
    switch (coder.kind) {
    case Coder::Kind::Isal: DeflateIsal(coder, work, dictionary, data, last, out); return;
    case Coder::Kind::Flat: DeflateFlatAfter(coder, work, dictionary, data, layout, last, out); return;
    case Coder::Kind::Zlib: DeflateZlib(coder, dictionary, data, last, out); return;
    }
}

// Rows [first, end) as runs of rows of one size.
void LayOut(const FilteredRows& rows, std::size_t first, std::size_t end, std::vector<RowRun>& layout)
{
    layout.clear();
    if (const std::size_t every = rows.EveryRowBytes(); every != 0) {
        if (end > first) layout.push_back({every, end - first});
        return;
    }
    for (std::size_t i = first; i < end; ++i) {
        const std::size_t bytes = rows.RowBytes(i);
        if (layout.empty() || layout.back().bytes != bytes)
            layout.push_back({bytes, 1});
        else
            ++layout.back().count;
    }
}

// Where the rows can be copied with their repeats told (rows as they are,
// all of one size): the dictionary and the piece's rows into work.copied,
// laid out for the flat coder with its runs of copies.
bool CopyForFlat(const FilteredRows& rows, const Piece& piece, unsigned way, std::span<const std::uint8_t> dictionary, Workspace& work)
{
    const std::size_t every = rows.EveryRowBytes();
    if (every < 2 || piece.end <= piece.first || !rows.CopyRowsNotingRepeats(piece.first, piece.end, way, nullptr, nullptr, nullptr))
        return false;
    const std::size_t count = piece.end - piece.first;
    const std::size_t size = dictionary.size() + every * count;
    if (work.copiedCapacity < size) {
        work.copied.reset(new std::uint8_t[size]);
        work.copiedCapacity = size;
    }
    work.repeats.resize(count);
    work.rowSums.resize(2 * count);
    if (!rows.CopyRowsNotingRepeats(piece.first, piece.end, way, work.copied.get() + dictionary.size(), work.repeats.data(),
                                    work.rowSums.data()))
        return false;
    std::copy(dictionary.begin(), dictionary.end(), work.copied.get());
    work.layout.clear();
    for (auto at = work.repeats.begin(); at != work.repeats.end();) {
        const std::uint8_t kind = *at;
        const auto next = std::find(at, work.repeats.end(), kind ^ 1);
        work.layout.push_back({every, static_cast<std::size_t>(next - at), kind != 0});
        at = next;
    }
    return true;
}

// Bytes a workspace holds on to.
std::size_t HeldBytes(const Workspace& work)
{
    const FlatWorkspace& flat = work.flat;
    return work.data.capacity() + work.sample.capacity() + work.trial.capacity() + work.dictionary.capacity() + work.framed.capacity() +
           work.levelBuffer.capacity() + (work.isal ? sizeof(isal_zstream) : 0) + work.window.capacity() +
           work.layout.capacity() * sizeof(RowRun) + work.copiedCapacity + work.repeats.capacity() + work.rowSums.capacity() * sizeof(std::uint64_t) +
           flat.head.capacity() * sizeof(std::uint32_t) + (flat.chain ? FlatChainBytes : 0) + flat.tokens.capacity() * sizeof(std::uint32_t);
}

// The calling thread's workspace, kept from one stream to the next where it
// holds little (a QR code's): a loop of small encodes otherwise frees a few
// hundred KB each time, which the C library may give back to the system and
// then fault in again page by page, costing more than the encode. Taken
// while in use, so that an encode started from a sink gets one of its own.
class CallersWorkspace {
public:
    CallersWorkspace() : work_(Kept() ? std::move(Kept()) : std::make_unique<Workspace>()) {}
    ~CallersWorkspace()
    {
        if (!Kept() && HeldBytes(*work_) <= KeptAtMost) Kept() = std::move(work_);
    }
    CallersWorkspace(const CallersWorkspace&) = delete;
    CallersWorkspace& operator=(const CallersWorkspace&) = delete;
    Workspace& operator*() { return *work_; }

private:
    static constexpr std::size_t KeptAtMost = std::size_t{1} << 20;
    static std::unique_ptr<Workspace>& Kept()
    {
        thread_local std::unique_ptr<Workspace> kept;
        return kept;
    }
    std::unique_ptr<Workspace> work_;
};

}  // namespace

Workspace::Workspace() = default;
Workspace::~Workspace() = default;

std::vector<std::uint8_t> DeflateRaw(const Coder& coder, std::span<const std::uint8_t> dictionary,
                                     std::span<const std::uint8_t> data, bool last, std::span<const RowRun> rows)
{
    Workspace work;
    std::vector<std::uint8_t> out;
    DeflateWith(coder, work, dictionary, data, rows, last, out);
    return out;
}

void AppendImageDataChunks(std::span<const std::uint8_t> bytes, std::uint32_t chunkBytes, std::vector<std::uint8_t>& out)
{
    static constexpr std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
    const std::uint32_t typeCrc = Crc32Update(Crc32Start, type, 4);
    out.reserve(out.size() + bytes.size() + 12 * (bytes.size() / chunkBytes + 1));
    for (std::size_t at = 0; at < bytes.size(); at += chunkBytes) {
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(chunkBytes, bytes.size() - at));
        const std::uint8_t head[8] = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                      static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), 'I', 'D', 'A', 'T'};
        const std::uint32_t crc = Crc32Final(Crc32Update(typeCrc, bytes.data() + at, size));
        const std::uint8_t tail[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                      static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
        out.insert(out.end(), head, head + 8);
        out.insert(out.end(), bytes.data() + at, bytes.data() + at + size);
        out.insert(out.end(), tail, tail + 4);
    }
}

void PieceStream::Finish(std::size_t piece, bool lastOfStream, Workspace& work, Output& output) const
{
    if (piece == 0) {
        const unsigned cmf = 0x78;
        unsigned flg = (settings_.levelFlags & 3) << 6;
        flg += 31 - (cmf * 256 + flg) % 31;
        const std::uint8_t head[2] = {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
        output.bytes.insert(output.bytes.begin(), head, head + 2);
    }
    // The last piece waits for the stream's Adler-32.
    if (settings_.chunkBytes == 0 || lastOfStream) return;
    work.framed.clear();
    AppendImageDataChunks(output.bytes, settings_.chunkBytes, work.framed);
    output.bytes.swap(work.framed);
}

std::size_t ChooseCoder(const FilteredRows& rows, std::span<const Coder> coders, std::size_t first, std::size_t end)
{
    if (coders.size() < 2 || first >= end) return 0;
    // Runs of rows at the start, the middle and three quarters down.
    std::vector<Piece> places;
    for (const std::size_t at : {first, first + (end - first) / 2, first + 3 * (end - first) / 4}) {
        std::size_t stop = at;
        for (std::size_t bytes = 0; stop < end && bytes < SampleBytes; ++stop) bytes += rows.RowBytes(stop);
        if (!places.empty() && at < places.back().end) continue;
        places.push_back({at, stop});
    }
    Workspace work;
    std::vector<std::uint8_t> sample, out;
    std::size_t best = 0;
    std::size_t bestBytes = SIZE_MAX;
    for (std::size_t i = 0; i < coders.size(); ++i) {
        std::size_t bytes = 0;
        for (const Piece& place : places) {
            sample.clear();
            rows.Filter(place.first, place.end, true, coders[i].rows, sample);
            if (coders[i].kind == Coder::Kind::Flat) LayOut(rows, place.first, place.end, work.layout);
            DeflateWith(coders[i], work, {}, sample, work.layout, false, out);
            bytes += out.size();
        }
        if (bytes < bestBytes) {
            best = i;
            bestBytes = bytes;
        }
    }
    return best;
}

bool RowsRepeat(const FilteredRows& rows, std::size_t first, std::size_t end)
{
    if (end - first < 2) return false;
    // Rows at the start, the middle and three quarters down, as coders are
    // tried on, but a few dozen at each place are enough to tell.
    constexpr std::size_t RowsAtAPlace = 32;
    std::size_t repeats = 0, looked = 0;
    std::size_t lastLooked = first;
    for (const std::size_t at : {first + 1, first + (end - first) / 2, first + 3 * (end - first) / 4}) {
        std::size_t row = std::max(at, lastLooked);
        for (std::size_t bytes = 0, n = 0; row < end && bytes < SampleBytes && n < RowsAtAPlace; ++row, ++n, ++looked) {
            bytes += rows.RowBytes(row);
            if (rows.RepeatsRowAbove(row)) ++repeats;
        }
        lastLooked = row;
    }
    return 2 * repeats >= looked;
}

std::vector<Piece> EqualPieces(std::size_t rows, std::size_t count)
{
    count = std::clamp<std::size_t>(count, 1, std::max<std::size_t>(rows, 1));
    std::vector<Piece> pieces;
    const std::size_t base = rows / count;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t height = base + (i == 0 ? rows % count : 0);
        pieces.push_back({at, at + height});
        at += height;
    }
    return pieces;
}

std::vector<Piece> PlanPieces(const FilteredRows& rows, std::size_t targetBytes)
{
    const std::size_t every = rows.EveryRowBytes();
    std::size_t total = every * rows.Rows();
    if (every == 0)
        for (std::size_t i = 0; i < rows.Rows(); ++i) total += rows.RowBytes(i);
    std::size_t count = std::max<std::size_t>(1, total / std::max<std::size_t>(targetBytes, 1));
    // A count that 4 or 8 threads share evenly (the last round of pieces is
    // otherwise part idle), whatever the threads, so that the file is the same.
    if (count >= 16)
        count = (count + 7) / 8 * 8;
    else if (count >= 4)
        count = (count + 3) / 4 * 4;
    // Rows of one size split equally by their count; an interlaced image's
    // pass rows, by their bytes.
    bool sameSize = true;
    for (std::size_t i = 1; every == 0 && i < rows.Rows() && sameSize; ++i) sameSize = rows.RowBytes(i) == rows.RowBytes(0);
    return sameSize ? EqualPieces(rows.Rows(), count) : PiecesOfBytes(rows, count);
}

std::vector<Piece> PiecesOfBytes(const FilteredRows& rows, std::size_t count)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < rows.Rows(); ++i) total += rows.RowBytes(i);
    count = std::clamp<std::size_t>(count, 1, std::max<std::size_t>(rows.Rows(), 1));
    std::vector<Piece> pieces;
    std::size_t first = 0, bytes = 0;
    for (std::size_t i = 0; i < rows.Rows(); ++i) {
        bytes += rows.RowBytes(i);
        // Piece k ends at the row that takes the bytes past k + 1 shares.
        if (pieces.size() + 1 < count && bytes * count >= total * (pieces.size() + 1)) {
            pieces.push_back({first, i + 1});
            first = i + 1;
        }
    }
    if (first < rows.Rows() || pieces.empty()) pieces.push_back({first, rows.Rows()});
    return pieces;
}

PieceStream::PieceStream(PieceSettings settings, Sink sink) : settings_(std::move(settings)), sink_(std::move(sink))
{
    if (settings_.coders.empty()) settings_.coders.push_back(Coder{});
    if (settings_.threads == 0) settings_.threads = 1;
}

void PieceStream::Compress(const FilteredRows& rows, const Piece& piece, bool last, Workspace& work, Output& output) const
{
    const std::vector<Coder>& coders = settings_.coders;
    std::vector<std::uint8_t>& dictionary = work.dictionary;
    dictionary.clear();
    if (!settings_.independent && piece.first > 0) {
        // The rows before the piece, as far back as the window reaches.
        std::size_t from = piece.first;
        std::size_t bytes = 0;
        while (from > 0 && bytes < DictionaryBytes) bytes += rows.RowBytes(--from);
        rows.Filter(from, piece.first, false, coders.front().rows, dictionary);
        if (dictionary.size() > DictionaryBytes) dictionary.erase(dictionary.begin(), dictionary.end() - DictionaryBytes);
    }
    const auto filter = [&](unsigned way, std::size_t end, std::vector<std::uint8_t>& data) {
        data.clear();
        rows.Filter(piece.first, end, settings_.independent, way, data);
    };
    if (std::any_of(coders.begin(), coders.end(), [](const Coder& c) { return c.kind == Coder::Kind::Flat; }))
        LayOut(rows, piece.first, piece.end, work.layout);
    if (coders.size() > 1) {
        // Each coder on the whole piece; the rows of each way made once.
        std::vector<std::uint8_t>& trial = work.trial;
        std::size_t bestBytes = SIZE_MAX;
        unsigned madeWay = ~0u;
        for (std::size_t i = 0; i < coders.size(); ++i) {
            if (coders[i].rows != madeWay) {
                filter(coders[i].rows, piece.end, work.sample);
                madeWay = coders[i].rows;
            }
            DeflateWith(coders[i], work, dictionary, work.sample, work.layout, last, trial);
            if (trial.size() < bestBytes) {
                bestBytes = trial.size();
                output.bytes.swap(trial);
                work.data.swap(work.sample);
                // The way's rows stay at hand for the next coder of the same way.
                work.sample = work.data;
            }
        }
    } else if (coders.front().kind == Coder::Kind::Flat && CopyForFlat(rows, piece, coders.front().rows, dictionary, work)) {
        const std::size_t bytes = rows.EveryRowBytes() * (piece.end - piece.first);
        const std::span<const std::uint8_t> window(work.copied.get(), dictionary.size() + bytes);
        DeflateFlat(window, dictionary.size(), work.layout, coders.front().effort, last, work.flat, output.bytes);
        output.rawBytes = bytes;
        output.adler = Adler32FromRowSums(Adler32Start, rows.EveryRowBytes(), work.rowSums.data(), work.repeats.data(), work.repeats.size());
        return;
    } else {
        filter(coders.front().rows, piece.end, work.data);
        DeflateWith(coders.front(), work, dictionary, work.data, work.layout, last, output.bytes);
    }
    output.rawBytes = work.data.size();
    output.adler = Adler32Update(Adler32Start, work.data.data(), work.data.size());
}

void PieceStream::Deflate(const FilteredRows& rows, std::span<const Piece> pieces, bool last)
{
    if (ended_ || (last && pieces.empty())) Fail(ErrorCode::WrongState);
    const std::size_t count = pieces.size();
    struct Slot {
        Output output;
        bool done = false;
    };
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t nextClaim = 0;
    std::size_t nextEmit = 0;
    bool stop = false;
    std::exception_ptr failure;
    // Output buffers given back once their piece is out, for later pieces.
    std::vector<std::vector<std::uint8_t>> spare;
    // Pieces done but not yet given out are held; at most this many ahead.
    const std::size_t window = 2 * static_cast<std::size_t>(settings_.threads) + 1;

    const auto claimable = [&] { return nextClaim < count && nextClaim < nextEmit + window; };
    // Compresses piece i with the mutex released.
    const auto work = [&](std::unique_lock<std::mutex>& lock, std::size_t i, Workspace& workspace) {
        Output output;
        if (!spare.empty()) {
            output.bytes = std::move(spare.back());
            spare.pop_back();
        }
        lock.unlock();
        std::exception_ptr error;
        try {
            Compress(rows, pieces[i], last && i + 1 == count, workspace, output);
            Finish(emitted_ + i, last && i + 1 == count, workspace, output);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error) {
            if (!failure) failure = error;
            stop = true;
        } else {
            slots[i].output = std::move(output);
            slots[i].done = true;
        }
        changed.notify_all();
    };
    const auto worker = [&] {
        Workspace workspace;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || claimable() || nextClaim >= count; });
            if (stop || nextClaim >= count) return;
            work(lock, nextClaim++, workspace);
        }
    };

    std::vector<std::thread> helpers;
    // Stops and joins the helpers on every way out, a sink that throws included.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stop;
        ~Joiner()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& t : threads) t.join();
        }
    } joiner{helpers, mutex, changed, stop};
    const std::size_t helperCount = std::min<std::size_t>(settings_.threads, count) - 1;
    for (std::size_t i = 0; i < helperCount; ++i) helpers.emplace_back(worker);

    CallersWorkspace kept;
    Workspace& workspace = *kept;
    std::unique_lock<std::mutex> lock(mutex);
    while (nextEmit < count) {
        if (failure) std::rethrow_exception(failure);
        if (slots[nextEmit].done) {
            Output output = std::move(slots[nextEmit].output);
            const std::size_t index = nextEmit++;
            changed.notify_all();
            lock.unlock();
            const std::size_t piece = emitted_ + index;
            adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, output.adler, static_cast<z_off_t>(output.rawBytes)));
            if (last && index + 1 == count) {
                const std::uint8_t tail[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                              static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
                output.bytes.insert(output.bytes.end(), tail, tail + 4);
                if (settings_.chunkBytes > 0) {
                    workspace.framed.clear();
                    AppendImageDataChunks(output.bytes, settings_.chunkBytes, workspace.framed);
                    output.bytes.swap(workspace.framed);
                }
            }
            sink_(output.bytes, piece);
            lock.lock();
            spare.push_back(std::move(output.bytes));
        } else if (claimable()) {
            work(lock, nextClaim++, workspace);
        } else {
            changed.wait(lock);
        }
    }
    if (failure) std::rethrow_exception(failure);
    emitted_ += count;
    if (last) ended_ = true;
}

}  // namespace pngmill::detail
