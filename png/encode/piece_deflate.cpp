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
#include "png/core/error.h"

namespace pngmill::detail {

namespace {

constexpr std::size_t DictionaryBytes = 32768;
// The share of a piece its coders are tried on, when there are several.
constexpr std::size_t SampleBytes = 65536;

std::vector<std::uint8_t> DeflateZlib(const Coder& coder, std::span<const std::uint8_t> dictionary,
                                      std::span<const std::uint8_t> data, bool last)
{
    z_stream stream{};
    int result = deflateInit2(&stream, coder.level, Z_DEFLATED, -15, coder.memLevel, coder.strategy);
    if (result != Z_OK) Fail(result == Z_MEM_ERROR ? ErrorCode::OutOfMemory : ErrorCode::DeflateFailed, "IDAT", 0, ZlibResultText(result));
    struct End {
        z_stream* s;
        ~End() { deflateEnd(s); }
    } end{&stream};
    if (!dictionary.empty()) {
        result = deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
        if (result != Z_OK) Fail(ErrorCode::DeflateFailed, "IDAT", 0, ZlibResultText(result));
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, data.size()) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
        result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR) Fail(ErrorCode::DeflateFailed, "IDAT", 0, ZlibResultText(result));
        if (last ? result == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) break;
        const std::size_t used = out.size() - stream.avail_out;
        out.resize(out.size() * 2);
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(out.size() - used);
    }
    out.resize(out.size() - stream.avail_out);
    return out;
}

std::vector<std::uint8_t> DeflateIsal(const Coder& coder, std::span<const std::uint8_t> dictionary,
                                      std::span<const std::uint8_t> data, bool last)
{
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_init(stream.get());
    std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
    stream->level = 1;
    stream->level_buf = levelBuffer.data();
    stream->level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    stream->gzip_flag = IGZIP_DEFLATE;
    stream->hist_bits = static_cast<std::uint16_t>(std::clamp(coder.historyBits, 1u, 15u));
    if (!dictionary.empty() &&
        isal_deflate_set_dict(stream.get(), const_cast<std::uint8_t*>(dictionary.data()), static_cast<std::uint32_t>(dictionary.size())) !=
            COMP_OK)
        Fail(ErrorCode::DeflateFailed, "IDAT");
    // Stored blocks bound what any input can grow to.
    std::vector<std::uint8_t> out(data.size() + data.size() / 16 + 1024);
    stream->next_in = const_cast<std::uint8_t*>(data.data());
    stream->avail_in = static_cast<std::uint32_t>(data.size());
    stream->next_out = out.data();
    stream->avail_out = static_cast<std::uint32_t>(out.size());
    stream->end_of_stream = last ? 1 : 0;
    stream->flush = last ? NO_FLUSH : FULL_FLUSH;
    for (;;) {
        if (isal_deflate(stream.get()) != COMP_OK) Fail(ErrorCode::DeflateFailed, "IDAT");
        const bool done = last ? stream->internal_state.state == ZSTATE_END
                               : (stream->avail_in == 0 && stream->avail_out > 0);
        if (done) break;
        const std::size_t used = out.size() - stream->avail_out;
        out.resize(out.size() * 2);
        stream->next_out = out.data() + used;
        stream->avail_out = static_cast<std::uint32_t>(out.size() - used);
    }
    out.resize(out.size() - stream->avail_out);
    return out;
}

}  // namespace

std::vector<std::uint8_t> DeflateRaw(const Coder& coder, std::span<const std::uint8_t> dictionary,
                                     std::span<const std::uint8_t> data, bool last)
{
    return coder.kind == Coder::Kind::Isal ? DeflateIsal(coder, dictionary, data, last) : DeflateZlib(coder, dictionary, data, last);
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
    std::size_t total = 0;
    for (std::size_t i = 0; i < rows.Rows(); ++i) total += rows.RowBytes(i);
    return EqualPieces(rows.Rows(), std::max<std::size_t>(1, total / std::max<std::size_t>(targetBytes, 1)));
}

PieceStream::PieceStream(PieceSettings settings, Sink sink) : settings_(std::move(settings)), sink_(std::move(sink))
{
    if (settings_.coders.empty()) settings_.coders.push_back(Coder{});
    if (settings_.threads == 0) settings_.threads = 1;
}

PieceStream::Output PieceStream::Compress(const FilteredRows& rows, const Piece& piece, bool last) const
{
    std::vector<std::uint8_t> dictionary;
    if (!settings_.independent && piece.first > 0) {
        // The rows before the piece, as far back as the window reaches.
        std::size_t from = piece.first;
        std::size_t bytes = 0;
        while (from > 0 && bytes < DictionaryBytes) bytes += rows.RowBytes(--from);
        rows.Filter(from, piece.first, false, dictionary);
        if (dictionary.size() > DictionaryBytes) dictionary.erase(dictionary.begin(), dictionary.end() - DictionaryBytes);
    }
    std::vector<std::uint8_t> data;
    rows.Filter(piece.first, piece.end, settings_.independent, data);
    Output output;
    output.rawBytes = data.size();
    output.adler = Adler32Update(Adler32Start, data.data(), data.size());

    const std::vector<Coder>& coders = settings_.coders;
    if (coders.size() == 1) {
        output.bytes = DeflateRaw(coders.front(), dictionary, data, last);
        return output;
    }
    if (settings_.wholePieces) {
        for (const Coder& coder : coders) {
            std::vector<std::uint8_t> bytes = DeflateRaw(coder, dictionary, data, last);
            if (output.bytes.empty() || bytes.size() < output.bytes.size()) output.bytes = std::move(bytes);
        }
        return output;
    }
    const std::span<const std::uint8_t> sample(data.data(), std::min(data.size(), SampleBytes));
    std::size_t best = 0;
    std::size_t bestBytes = SIZE_MAX;
    for (std::size_t i = 0; i < coders.size(); ++i) {
        const std::size_t bytes = DeflateRaw(coders[i], dictionary, sample, false).size();
        if (bytes < bestBytes) {
            best = i;
            bestBytes = bytes;
        }
    }
    output.bytes = DeflateRaw(coders[best], dictionary, data, last);
    return output;
}

void PieceStream::Deflate(const FilteredRows& rows, std::span<const Piece> pieces, bool last)
{
    if (ended_) Fail(ErrorCode::WrongState);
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
    // Pieces done but not yet given out are held; at most this many ahead.
    const std::size_t window = 2 * static_cast<std::size_t>(settings_.threads) + 1;

    const auto claimable = [&] { return nextClaim < count && nextClaim < nextEmit + window; };
    // Compresses piece i, unlocked; returns false once the work has stopped.
    const auto work = [&](std::unique_lock<std::mutex>& lock, std::size_t i) {
        lock.unlock();
        Output output;
        std::exception_ptr error;
        try {
            output = Compress(rows, pieces[i], last && i + 1 == count);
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
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || claimable() || nextClaim >= count; });
            if (stop || nextClaim >= count) return;
            work(lock, nextClaim++);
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

    std::unique_lock<std::mutex> lock(mutex);
    while (nextEmit < count) {
        if (failure) std::rethrow_exception(failure);
        if (slots[nextEmit].done) {
            Output output = std::move(slots[nextEmit].output);
            const std::size_t index = nextEmit++;
            changed.notify_all();
            lock.unlock();
            const std::size_t piece = emitted_ + index;
            if (piece == 0) {
                const unsigned cmf = 0x78;
                unsigned flg = (settings_.levelFlags & 3) << 6;
                flg += 31 - (cmf * 256 + flg) % 31;
                const std::uint8_t head[2] = {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
                sink_(head, 0);
            }
            adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, output.adler, static_cast<z_off_t>(output.rawBytes)));
            sink_(output.bytes, piece);
            if (last && index + 1 == count) {
                const std::uint8_t tail[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                              static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
                sink_(tail, piece);
            }
            lock.lock();
        } else if (claimable()) {
            work(lock, nextClaim++);
        } else {
            changed.wait(lock);
        }
    }
    if (failure) std::rethrow_exception(failure);
    emitted_ += count;
    if (last) ended_ = true;
}

}  // namespace pngmill::detail
