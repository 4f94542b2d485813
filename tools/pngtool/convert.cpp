// convert: the image written again, every sample and chunk kept; with
// --optimize, as small as the encoder's settings and the lossless changes of
// colour type and depth make it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/stat.h>

#include <system_error>

#include "tools/pngtool/reduce.h"
#include "tools/pngtool/tool.h"

namespace pngtool {

namespace {

using pngmill::EncodeMode;
using pngmill::EncodeOptions;
using pngmill::Filter;
using pngmill::Strategy;

struct Settings {
    bool optimize = false;
    bool verbose = false;
    std::optional<EncodeMode> mode;
    std::optional<int> level;
    std::vector<Filter> filters;       // empty: the mode's (with --optimize: all)
    std::vector<Strategy> strategies;  // empty: the mode's (with --optimize: all)
    std::optional<int> interlace;
    std::optional<std::uint32_t> idatLimit;
    unsigned threads = 0;
    // With --out-dir: the folder each input is written into, by its name.
    std::optional<std::string> outDir;
    // Where several files share the threads: each file's share (0: the
    // threads asked for, or the CPUs).
    unsigned share = 0;
};

bool ParseInt(std::string_view text, long long low, long long high, long long& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

template <class T>
std::vector<T> ParseList(std::string_view text, const char* what, std::initializer_list<std::pair<std::string_view, T>> names,
                         std::initializer_list<std::pair<std::string_view, std::vector<T>>> groups)
{
    std::vector<T> list;
    const auto add = [&](T value) {
        if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
    };
    while (true) {
        const auto comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        bool known = false;
        for (const auto& [n, value] : names)
            if (n == name) {
                add(value);
                known = true;
            }
        for (const auto& [n, values] : groups)
            if (n == name) {
                for (const T value : values) add(value);
                known = true;
            }
        if (!known) throw UsageError{"unknown " + std::string(what) + " '" + std::string(name) + "'", ConvertUsage};
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return list;
}

const char* FilterName(Filter filter)
{
    switch (filter) {
    case Filter::None: return "none";
    case Filter::Sub: return "sub";
    case Filter::Up: return "up";
    case Filter::Average: return "average";
    case Filter::Paeth: return "paeth";
    case Filter::Adaptive: return "adaptive";
    }
    return "?";
}

const char* StrategyName(Strategy strategy)
{
    switch (strategy) {
    case Strategy::Default: return "default";
    case Strategy::Filtered: return "filtered";
    case Strategy::Rle: return "rle";
    case Strategy::HuffmanOnly: return "huffman";
    }
    return "?";
}

const char* ModeName(EncodeMode mode)
{
    switch (mode) {
    case EncodeMode::Fast: return "fast";
    case EncodeMode::Default: return "default";
    case EncodeMode::Small: return "small";
    }
    return "?";
}

// One way of encoding.
struct Config {
    EncodeMode mode = EncodeMode::Default;
    std::optional<int> level;
    std::optional<Filter> filter;
    std::optional<Strategy> strategy;

    std::string Text() const
    {
        std::string text = std::string("mode ") + ModeName(mode);
        if (filter) text += std::string(", filter ") + FilterName(*filter);
        if (level) text += ", level " + std::to_string(*level);
        if (strategy) text += std::string(", strategy ") + StrategyName(*strategy);
        return text;
    }
};

constexpr Filter AllFilters[] = {Filter::None, Filter::Sub, Filter::Up, Filter::Average, Filter::Paeth, Filter::Adaptive};

// The encodings to try. Without --optimize: the settings given, each of a
// list in turn. With it: every filter with zlib's default strategy at
// levels 6 and 9 (level 9 is not always the smaller), its filtered
// strategy at 9, runs only, Huffman codes only (the best for noisy
// pictures), and the encoder's own smallest mode.
std::vector<Config> Configs(const Settings& s)
{
    std::vector<Config> configs;
    const EncodeMode mode = s.mode.value_or(EncodeMode::Default);
    std::vector<std::optional<Filter>> filters;
    for (const Filter f : s.filters) filters.push_back(f);
    if (!s.optimize) {
        if (filters.empty()) filters.push_back(std::nullopt);
        std::vector<std::optional<Strategy>> strategies;
        for (const Strategy st : s.strategies) strategies.push_back(st);
        if (strategies.empty()) strategies.push_back(std::nullopt);
        for (const auto& f : filters)
            for (const auto& st : strategies) configs.push_back(Config{mode, s.level, f, st});
        return configs;
    }
    if (filters.empty()) filters.assign(std::begin(AllFilters), std::end(AllFilters));
    struct Deflate {
        Strategy strategy;
        int level;
    };
    std::vector<Deflate> deflates;
    const std::vector<Strategy> strategies =
        s.strategies.empty() ? std::vector<Strategy>{Strategy::Default, Strategy::Filtered, Strategy::Rle, Strategy::HuffmanOnly}
                             : s.strategies;
    for (const Strategy st : strategies) {
        if (s.level) {
            deflates.push_back({st, *s.level});
        } else if (st == Strategy::Default) {
            deflates.push_back({st, 6});
            deflates.push_back({st, 9});
        } else {
            deflates.push_back({st, 9});
        }
    }
    for (const auto& f : filters)
        for (const Deflate& d : deflates) configs.push_back(Config{mode, d.level, f, d.strategy});
    // The encoder's own modes, where nothing was narrowed: its default (so
    // that nothing is larger than it, and its coder of flat drawings) and
    // its search for a small file.
    if (s.filters.empty() && s.strategies.empty() && !s.level && !s.mode) {
        configs.insert(configs.begin(), Config{EncodeMode::Default, {}, {}, {}});
        configs.push_back(Config{EncodeMode::Small, {}, {}, {}});
    }
    return configs;
}

EncodeOptions OptionsFor(const Config& config, const Settings& s, const pngmill::Header& header, unsigned threads)
{
    EncodeOptions options;
    options.mode = config.mode;
    options.level = config.level.value_or(-1);
    options.filter = config.filter;
    options.strategy = config.strategy;
    options.interlace = s.interlace ? *s.interlace != 0 : header.interlace != 0;
    // One chunk of image data: each further one costs 12 bytes.
    options.idatChunkBytes = s.idatLimit.value_or(s.optimize ? 0x7FFFFFFFu : EncodeOptions{}.idatChunkBytes);
    options.threads = threads;
    return options;
}

unsigned UsableCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(0) … work(count - 1) on up to `threads` threads; the first
// exception is raised again once all have stopped.
template <class Work>
void RunAll(std::size_t count, unsigned threads, Work work)
{
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&] {
        for (;;) {
            const std::size_t i = next++;
            if (i >= count) return;
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failureLock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), count) - 1;
    std::vector<std::thread> pool;
    try {
        for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those there are do the work.
    }
    run();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Rows of an image, some of them: what a trial encodes to judge a setting
// on a large image without encoding all of it.
struct Sample {
    std::vector<std::uint8_t> pixels;
    pngmill::ImageView view;
};

// Up to this many bytes of rows an image is tried whole.
constexpr std::size_t WholeTrialBytes = std::size_t{512} << 10;
constexpr std::size_t Stripes = 4;
constexpr std::size_t StripeBytes = std::size_t{64} << 10;

std::optional<Sample> MakeSample(const pngmill::ImageView& view)
{
    const std::size_t rowBytes = pngmill::RowBytes(
        pngmill::Header{view.width, view.height, view.bitDepth, view.colorType, 0, 0, 0}, pngmill::Format::File);
    if ((rowBytes + 1) * view.height <= WholeTrialBytes) return std::nullopt;
    const std::size_t stripeRows = std::max<std::size_t>(1, StripeBytes / (rowBytes + 1));
    Sample sample;
    std::size_t rows = 0;
    for (std::size_t s = 0; s < Stripes; ++s) {
        const std::size_t start = (view.height - stripeRows) * s / (Stripes - 1);
        for (std::size_t y = start; y < start + stripeRows && y < view.height; ++y) {
            const std::uint8_t* row = view.pixels + view.stride * y;
            sample.pixels.insert(sample.pixels.end(), row, row + rowBytes);
            ++rows;
        }
    }
    sample.view = view;
    sample.view.pixels = sample.pixels.data();
    sample.view.height = static_cast<std::uint32_t>(rows);
    sample.view.stride = rowBytes;
    return sample;
}

struct Outcome {
    std::vector<std::uint8_t> bytes;
    std::size_t representation = 0;
    Config config;
};

// The smallest sizes trials reached so far: a trial stops as soon as it
// has written more than the last of them, as it cannot be among them.
class Board {
public:
    explicit Board(std::size_t places) : places_(places) {}
    std::size_t Bound()
    {
        std::lock_guard lock(lock_);
        return entries_.size() < places_ ? std::numeric_limits<std::size_t>::max() : entries_.back().first;
    }
    void Offer(std::size_t size, std::size_t trial)
    {
        std::lock_guard lock(lock_);
        entries_.emplace_back(size, trial);
        std::sort(entries_.begin(), entries_.end());
        if (entries_.size() > places_) entries_.pop_back();
    }
    // Trials by size, smallest first.
    std::vector<std::pair<std::size_t, std::size_t>> Entries()
    {
        std::lock_guard lock(lock_);
        return entries_;
    }

private:
    std::mutex lock_;
    std::size_t places_;
    std::vector<std::pair<std::size_t, std::size_t>> entries_;
};

// Counts what an encoder writes, and stops it past a bound; with keep,
// holds the bytes too.
class CountingWriter final : public pngmill::Writer {
public:
    struct Over {};
    CountingWriter(std::size_t bound, bool keep) : bound_(bound), keep_(keep) {}
    void Write(const void* data, std::size_t size) override
    {
        count_ += size;
        if (count_ > bound_) throw Over{};
        if (keep_) bytes_.insert(bytes_.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    }
    std::size_t Count() const { return count_; }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::size_t bound_;
    bool keep_;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// The smallest file a trial wrote whole.
class Smallest {
public:
    void Offer(std::vector<std::uint8_t> bytes, std::size_t trial)
    {
        std::lock_guard lock(lock_);
        if (!trial_ || bytes.size() < bytes_.size() || (bytes.size() == bytes_.size() && trial < *trial_)) {
            bytes_ = std::move(bytes);
            trial_ = trial;
        }
    }
    std::optional<std::size_t> Trial() const { return trial_; }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::mutex lock_;
    std::vector<std::uint8_t> bytes_;
    std::optional<std::size_t> trial_;
};

// The metadata a trial needs: the chunks whose size differs from one
// representation to another. Texts and the other chunks come out the same
// whatever the setting, so they are left to the last encoding.
pngmill::Metadata TrialMetadata(const pngmill::Metadata& metadata)
{
    pngmill::Metadata trial;
    trial.palette = metadata.palette;
    trial.transparency = metadata.transparency;
    for (const pngmill::RawChunk& chunk : metadata.chunks) {
        const std::string_view type(chunk.type.data(), 4);
        if (type == "bKGD" || type == "sBIT" || type == "hIST") trial.chunks.push_back(chunk);
    }
    return trial;
}

// The encoder cuts image data into pieces of about this many bytes of rows.
constexpr std::size_t EncoderPieceBytes = std::size_t{256} << 10;

// Up to this many bytes of rows in all, trials run one after another: a
// thread costs more than they do.
constexpr std::size_t OneThreadBytes = std::size_t{64} << 10;

Outcome Search(const pngmill::Image& image, const std::vector<Representation>& reps, const Settings& s)
{
    const std::vector<Config> configs = Configs(s);
    std::size_t rowBytes = 0;
    // The bytes of a representation's rows, each with its filter type.
    const auto bytesOf = [](const Representation& rep) {
        return (pngmill::RowBytes(rep.header, pngmill::Format::File) + 1) * rep.header.height;
    };
    for (const Representation& rep : reps) rowBytes += bytesOf(rep);
    const unsigned cpus = s.threads > 0 ? s.threads : rowBytes <= OneThreadBytes ? 1 : s.share > 0 ? s.share : UsableCpus();
    const std::size_t trials = reps.size() * configs.size();
    std::vector<pngmill::Metadata> trialMetadata;
    for (const Representation& rep : reps) trialMetadata.push_back(TrialMetadata(rep.metadata));
    std::vector<std::optional<Sample>> samples;
    for (const Representation& rep : reps) samples.push_back(s.optimize ? MakeSample(rep.View(image)) : std::nullopt);
    const auto repOf = [&](std::size_t trial) { return trial / configs.size(); };
    const auto configOf = [&](std::size_t trial) -> const Config& { return configs[trial % configs.size()]; };
    // One trial, on the sample or the whole image; its size, or none where
    // it went past the bound. A whole image is written as it would be
    // kept, all of its metadata with it, and the smallest such file is the
    // one written out: the encoder's file is the same on any number of
    // threads, and writing it again would cost as much as the trial did.
    Smallest smallest;
    const auto run = [&](std::size_t trial, bool sampled, std::size_t bound, unsigned threads = 1) -> std::optional<std::size_t> {
        const std::size_t r = repOf(trial);
        EncodeOptions options = OptionsFor(configOf(trial), s, reps[r].header, threads);
        // A sample's chunks of image data as they come, so that its trial can
        // stop early; their framing costs every setting alike.
        if (sampled) options.idatChunkBytes = 1u << 14;
        CountingWriter writer(bound, !sampled);
        try {
            pngmill::Encode(sampled ? samples[r]->view : reps[r].View(image), writer, options,
                            sampled ? trialMetadata[r] : reps[r].metadata);
        } catch (const CountingWriter::Over&) {
            return std::nullopt;
        }
        if (!sampled) smallest.Offer(writer.Take(), trial);
        return writer.Count();
    };
    constexpr std::size_t Finalists = 3;
    Board whole(1);
    Board sampledBoard(Finalists);
    std::vector<std::size_t> sizes(trials, std::numeric_limits<std::size_t>::max());
    const auto runBatch = [&](const std::vector<std::size_t>& batch) {
        RunAll(batch.size(), cpus, [&](std::size_t k) {
            const std::size_t trial = batch[k];
            Board& board = samples[repOf(trial)] ? sampledBoard : whole;
            // A small image is one piece, deflated whole before a byte of it
            // is written: stopping it then saves nothing.
            const bool sampled = samples[repOf(trial)].has_value();
            if (const auto size = run(trial, sampled, sampled ? board.Bound() : std::numeric_limits<std::size_t>::max())) {
                sizes[trial] = *size;
                board.Offer(*size, trial);
            }
        });
    };
    if (trials > 1 && !s.optimize) {
        // Every setting asked for.
        std::vector<std::size_t> all(trials);
        for (std::size_t trial = 0; trial < trials; ++trial) all[trial] = trial;
        runBatch(all);
    } else if (trials > 1) {
        // Each setting on a sample of the rows (or on all of a small image),
        // from the cheapest up, the dearer ones only where the cheaper ones
        // did best; the best few of the samples then on the whole image.
        // zlib's level 9 looks at up to 4096 earlier places for each match,
        // where level 6 looks at 128, and the encoder's smallest mode tries
        // a dozen coders itself.
        enum Cost { Scout, Mode, Cheap, Heavy, Whole };
        const auto costOf = [&](const Config& c) {
            if (c.mode == EncodeMode::Small) return Whole;
            if (!c.filter && !c.level) return Mode;
            if (c.strategy == Strategy::Rle || c.strategy == Strategy::HuffmanOnly) return Cheap;
            return c.level.value_or(6) >= 7 ? Heavy : Scout;
        };
        std::vector<bool> kept(reps.size(), true);
        // Filters of representation r by their best size so far, best first.
        const auto rankFilters = [&](std::size_t r) {
            std::vector<std::pair<std::size_t, std::optional<Filter>>> byFilter;
            for (std::size_t c = 0; c < configs.size(); ++c) {
                if (!configs[c].filter) continue;  // a mode of the encoder's own
                const std::size_t size = sizes[r * configs.size() + c];
                auto it = std::find_if(byFilter.begin(), byFilter.end(), [&](const auto& e) { return e.second == configs[c].filter; });
                if (it == byFilter.end()) byFilter.emplace_back(size, configs[c].filter);
                else it->first = std::min(it->first, size);
            }
            std::stable_sort(byFilter.begin(), byFilter.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            return byFilter;
        };
        const auto tried = [&](std::size_t r) {
            for (std::size_t c = 0; c < configs.size(); ++c)
                if (sizes[r * configs.size() + c] != std::numeric_limits<std::size_t>::max()) return true;
            return false;
        };
        // The settings of one cost for the kept representations, with the
        // `top` filters that did best so far (and those of `also`).
        const auto phase = [&](Cost cost, std::size_t top, std::optional<Filter> also) {
            std::vector<std::size_t> batch;
            for (std::size_t r = 0; r < reps.size(); ++r) {
                if (!kept[r]) continue;
                const auto byFilter = rankFilters(r);
                const bool any = tried(r);
                for (std::size_t c = 0; c < configs.size(); ++c) {
                    if (costOf(configs[c]) != cost) continue;
                    bool chosen = !any || (also && configs[c].filter == also);
                    for (std::size_t k = 0; k < std::min(top, byFilter.size()); ++k)
                        if (byFilter[k].second == configs[c].filter) chosen = true;
                    if (chosen) batch.push_back(r * configs.size() + c);
                }
            }
            runBatch(batch);
        };
        phase(Scout, configs.size(), std::nullopt);
        // The encoder's default mode where an image is large enough for its
        // own choices to pay (on a small one it does what level 6 did).
        std::vector<std::size_t> modes;
        for (std::size_t r = 0; r < reps.size(); ++r) {
            if (bytesOf(reps[r]) <= OneThreadBytes) continue;
            for (std::size_t c = 0; c < configs.size(); ++c)
                if (costOf(configs[c]) == Mode) modes.push_back(r * configs.size() + c);
        }
        runBatch(modes);
        // Representations of a small image that came out more than 1 % larger
        // than the best are not tried further (their samples, of other rows,
        // cannot be compared).
        std::size_t bestWhole = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> repBest(reps.size(), std::numeric_limits<std::size_t>::max());
        for (std::size_t r = 0; r < reps.size(); ++r) {
            for (std::size_t c = 0; c < configs.size(); ++c) repBest[r] = std::min(repBest[r], sizes[r * configs.size() + c]);
            if (!samples[r]) bestWhole = std::min(bestWhole, repBest[r]);
        }
        for (std::size_t r = 0; r < reps.size(); ++r)
            if (!samples[r] && repBest[r] != std::numeric_limits<std::size_t>::max() && repBest[r] > bestWhole + bestWhole / 100)
                kept[r] = false;
        // Runs and Huffman codes alone: with the two best filters and with
        // none (what drawings of a few colours often want).
        phase(Cheap, 2, Filter::None);
        phase(Heavy, 1, std::nullopt);
        // The encoder's own search tries its coders on each piece of the
        // image data and keeps the best for each: on an image of one piece
        // that is nearly all tried above, at several times the cost.
        std::vector<std::size_t> last;
        for (std::size_t r = 0; r < reps.size(); ++r) {
            if (!kept[r]) continue;
            if (bytesOf(reps[r]) <= EncoderPieceBytes) continue;
            for (std::size_t c = 0; c < configs.size(); ++c)
                if (costOf(configs[c]) == Whole) last.push_back(r * configs.size() + c);
        }
        runBatch(last);
        // Settings whose sample came out clearly larger than the best one
        // are not worth their time on the whole image (a slow level 9 is
        // often a few per cent behind Huffman codes alone on noisy pictures).
        auto finalists = sampledBoard.Entries();
        std::erase_if(finalists, [&](const auto& entry) { return entry.first > finalists.front().first + finalists.front().first / 100; });
        // The encoder's small mode costs several times what the others do
        // together: it goes last, alone, on every processor (its pieces are
        // deflated in parallel). Before it, the others, fewer of them than
        // processors: each takes a share, as the encoder's file is the same
        // on any number of threads.
        const auto small = std::stable_partition(finalists.begin(), finalists.end(),
                                                 [&](const auto& entry) { return costOf(configOf(entry.second)) != Whole; });
        const auto quick = static_cast<std::size_t>(small - finalists.begin());
        const unsigned share = std::max<unsigned>(1, cpus / static_cast<unsigned>(std::max<std::size_t>(1, quick)));
        RunAll(quick, cpus, [&](std::size_t k) {
            const std::size_t trial = finalists[k].second;
            if (const auto size = run(trial, false, whole.Bound(), share)) whole.Offer(*size, trial);
        });
        for (std::size_t k = quick; k < finalists.size(); ++k) {
            const std::size_t trial = finalists[k].second;
            if (const auto size = run(trial, false, whole.Bound(), cpus)) whole.Offer(*size, trial);
        }
    }
    Outcome best;
    if (const auto trial = smallest.Trial()) {
        best.representation = repOf(*trial);
        best.config = configOf(*trial);
        best.bytes = smallest.Take();
        return best;
    }
    // One setting, not tried.
    best.config = configs.front();
    best.bytes = pngmill::EncodeToMemory(reps[0].View(image), OptionsFor(best.config, s, reps[0].header, s.threads > 0 ? s.threads : s.share),
                                       reps[0].metadata);
    return best;
}

Settings ParseSettings(const Arguments& args, Arguments& files)
{
    Settings s;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= args.size()) throw UsageError{std::string(arg) + " needs a value", ConvertUsage};
            return args[++i];
        };
        long long number = 0;
        if (arg == "--optimize" || arg == "-O") {
            s.optimize = true;
        } else if (arg == "--verbose" || arg == "-v") {
            s.verbose = true;
        } else if (arg == "--level") {
            if (!ParseInt(value(), 0, 9, number)) throw UsageError{"--level takes 0 to 9", ConvertUsage};
            s.level = static_cast<int>(number);
        } else if (arg == "--mode") {
            s.mode = ParseList<EncodeMode>(value(), "mode",
                                           {{"fast", EncodeMode::Fast}, {"default", EncodeMode::Default}, {"small", EncodeMode::Small}},
                                           {})
                         .front();
        } else if (arg == "--filters") {
            s.filters = ParseList<Filter>(value(), "filter",
                                          {{"none", Filter::None},
                                           {"sub", Filter::Sub},
                                           {"up", Filter::Up},
                                           {"average", Filter::Average},
                                           {"paeth", Filter::Paeth},
                                           {"adaptive", Filter::Adaptive},
                                           {"all", Filter::Adaptive}},
                                          {});
        } else if (arg == "--strategy") {
            s.strategies = ParseList<Strategy>(value(), "strategy",
                                               {{"default", Strategy::Default},
                                                {"filtered", Strategy::Filtered},
                                                {"rle", Strategy::Rle},
                                                {"huffman", Strategy::HuffmanOnly}},
                                               {});
        } else if (arg == "--interlace") {
            if (!ParseInt(value(), 0, 1, number)) throw UsageError{"--interlace takes 0 or 1", ConvertUsage};
            s.interlace = static_cast<int>(number);
        } else if (arg == "--idat-limit") {
            if (!ParseInt(value(), 65535, 0x7FFFFFFF, number))
                throw UsageError{"--idat-limit takes 65535 to 2147483647", ConvertUsage};
            s.idatLimit = static_cast<std::uint32_t>(number);
        } else if (arg == "--threads") {
            if (!ParseInt(value(), 1, 1024, number)) throw UsageError{"--threads takes 1 to 1024", ConvertUsage};
            s.threads = static_cast<unsigned>(number);
        } else if (arg == "--out-dir") {
            s.outDir = std::string(value());
            if (s.outDir->empty()) throw UsageError{"--out-dir needs a folder", ConvertUsage};
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option " + std::string(arg), ConvertUsage};
        } else {
            files.push_back(arg);
        }
    }
    if (s.outDir) {
        if (files.empty()) throw UsageError{"convert --out-dir takes one IN or more", ConvertUsage};
    } else if (files.size() != 2) {
        throw UsageError{"convert takes IN and OUT", ConvertUsage};
    }
    return s;
}

// Writes one file again; false where it could not be (told on standard
// error, with the file's name).
bool ConvertFile(const std::string& inPath, const std::string& outPath, const Settings& s)
{
    const std::string name = DisplayName(inPath);
    std::vector<std::uint8_t> written;
    std::string account;
    const bool done = ForFile(name, [&] {
        std::vector<std::uint8_t> png;
        {
            InputFile in(inPath);
            png = in.ReadAll();
        }
        pngmill::DecodeOptions options;
        options.format = pngmill::Format::File;
        pngmill::Decoder decoder(png, options);
        const pngmill::Image image = decoder.Decode();
        std::vector<Representation> reps(1);
        reps[0].header = image.FileHeader();
        reps[0].metadata = decoder.GetMetadata();
        reps[0].description = std::to_string(reps[0].header.bitDepth) + "-bit " + ColourTypeName(reps[0].header.colorType) + " (as it was)";
        DropImageDataChunks(reps[0].metadata);
        Reductions reductions;
        if (s.optimize) {
            reductions = FindReductions(png, reps[0].header, reps[0].metadata);
            for (Representation& r : reductions.representations) reps.push_back(std::move(r));
        }
        Outcome best = Search(image, reps, s);
        const std::size_t inBytes = png.size();
        // The file as it came, where nothing written is smaller and nothing
        // asked for differs from it.
        const bool sameInterlace = !s.interlace || *s.interlace == reps[0].header.interlace;
        if (s.optimize && sameInterlace && png.size() <= best.bytes.size()) {
            written = std::move(png);
            account = "kept as it was";
        } else {
            // What is written is read back: every pixel must be as it was.
            const bool same = best.representation == 0;
            const std::uint64_t expected = same ? PixelDigest(image) : reductions.digest;
            const std::uint64_t got = PixelDigest(best.bytes, same ? pngmill::Format::File : pngmill::Format::Rgba16);
            if (expected != got) throw FileError{name, "the image written does not read back as the image read (not written)"};
            account = reps[best.representation].description + ", " + best.config.Text();
            written = std::move(best.bytes);
        }
        if (s.verbose && s.optimize && !reductions.kept.empty()) Complain(name, "colour type and depth kept: " + reductions.kept);
        if (s.verbose)
            Complain(name, account + ": " + std::to_string(inBytes) + " -> " + std::to_string(written.size()) + " bytes");
    });
    if (!done) return false;
    return ForFile(DisplayName(outPath, true), [&] {
        OutputFile out(outPath);
        out.Write(written.data(), written.size());
        out.Commit();
    });
}

// The name a file is written under in the output folder: its own, without
// the folders it was in.
std::string BaseName(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A file of this size holds at least as many bytes of rows, which is where
// the search starts to share its trials out among threads.
constexpr std::uint64_t LargeFileBytes = OneThreadBytes;

// Several files into one folder, each under its own name, several at once:
// a folder of small files is mostly the start and first steps of each, which
// one process and the CPUs share out.
int ConvertIntoFolder(const Arguments& files, const Settings& s)
{
    const std::string& folder = *s.outDir;
    struct Job {
        std::string in, out;
        bool large = false;
    };
    std::vector<Job> jobs;
    std::map<std::string, std::string_view> taken;  // output name, its input
    for (std::string_view file : files) {
        if (file == "-") throw UsageError{"convert --out-dir takes named files, not standard input (-)", ConvertUsage};
        const std::string base = BaseName(file);
        if (base.empty() || base == "/" || base == "." || base == "..")
            throw UsageError{"'" + std::string(file) + "' names no file", ConvertUsage};
        const auto [at, fresh] = taken.emplace(base, file);
        if (!fresh)
            throw UsageError{"'" + std::string(at->second) + "' and '" + std::string(file) + "' would both be written as " + base,
                             ConvertUsage};
        jobs.push_back({std::string(file), folder + (folder.back() == '/' ? "" : "/") + base});
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        Complain(folder, std::strerror(errno));
        return ExitFailed;
    }
    if (!S_ISDIR(info.st_mode)) {
        Complain(folder, std::strerror(ENOTDIR));
        return ExitFailed;
    }
    // A large file's search keeps every processor busy by itself, and
    // large files side by side would each get a few, to the last one's
    // cost: they go one after another, first; the small ones, whose trials
    // are too short to share out, then go several at once, one thread each.
    for (Job& job : jobs) {
        struct stat file {};
        job.large = ::stat(job.in.c_str(), &file) == 0 && static_cast<std::uint64_t>(file.st_size) > LargeFileBytes;
    }
    const auto large = static_cast<std::size_t>(
        std::stable_partition(jobs.begin(), jobs.end(), [](const Job& job) { return job.large; }) - jobs.begin());
    const unsigned cpus = s.threads > 0 ? s.threads : UsableCpus();
    bool allDone = true;
    Settings each = s;
    each.threads = 0;
    each.share = cpus;
    for (std::size_t i = 0; i < large; ++i)
        if (!ConvertFile(jobs[i].in, jobs[i].out, each)) allDone = false;
    const std::size_t small = jobs.size() - large;
    if (small > 0) {
        each.share = 1;
        std::atomic<bool> smallDone{true};
        RunAll(small, static_cast<unsigned>(std::min<std::size_t>(cpus, small)), [&](std::size_t i) {
            if (!ConvertFile(jobs[large + i].in, jobs[large + i].out, each)) smallDone = false;
        });
        if (!smallDone) allDone = false;
    }
    return allDone ? ExitOk : ExitFailed;
}

}  // namespace

int Convert(const Arguments& args)
{
    Arguments files;
    const Settings s = ParseSettings(args, files);
    if (s.outDir) return ConvertIntoFolder(files, s);
    return ConvertFile(std::string(files[0]), std::string(files[1]), s) ? ExitOk : ExitFailed;
}

}  // namespace pngtool
