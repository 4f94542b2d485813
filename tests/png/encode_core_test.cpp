// The encoder's core: how many CPUs the process may use, the filter kernels
// against their plain form, and the piece stream against zlib's inflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "png/core/cpus.h"
#include "pngmill/pngmill.hpp"
#include "png/encode/piece_deflate.h"
#include "png/filter/predict.h"
#include "png/filter/row_filter.h"
#include "png/filter/row_filter_kernels.h"
#include "support/png_bytes.h"
#include "support/simd_levels.h"

namespace {

using testpng::Bytes;
namespace detail = pngmill::detail;

// The parsers take the text of the files rather than their paths, so these cases run the same on a
// machine with no cgroup files. The last check alone asks the running machine.
TEST(UsableCpus, QuotasAndAffinityFromTheFilesTexts)
{
    EXPECT_EQ(detail::QuotaFromCpuMax("max 100000\n"), std::nullopt);
    // Quota over period, both in microseconds: 150000 / 100000 is 1.5 CPUs. The word max, an empty
    // text and a text that is no number all give no quota rather than a quota of zero.
    EXPECT_EQ(detail::QuotaFromCpuMax("150000 100000\n"), 1.5);
    EXPECT_EQ(detail::QuotaFromCpuMax("200000 100000"), 2.0);
    EXPECT_EQ(detail::QuotaFromCpuMax(""), std::nullopt);
    EXPECT_EQ(detail::QuotaFromCpuMax("abc 100000"), std::nullopt);
    EXPECT_EQ(detail::QuotaFromCfs("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(detail::QuotaFromCfs("50000\n", "100000\n"), 0.5);
    EXPECT_EQ(detail::QuotaFromCfs("400000", "100000"), 4.0);
    // A period of zero must give no quota, not a division by it.
    EXPECT_EQ(detail::QuotaFromCfs("100", "0"), std::nullopt);

    // The version 2 line has the number 0 and an empty controller list. In the version 1 text the
    // cpu line comes second and its path differs from the first line's, so taking the first line
    // would show.
    const std::string v2 = "0::/system.slice/qr-chart-server.service\n";
    const std::string v1 = "12:pids:/user.slice\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n";
    EXPECT_EQ(detail::CgroupPath(v2), "/system.slice/qr-chart-server.service");
    EXPECT_EQ(detail::CgroupPath(v2, "cpu"), std::nullopt);
    // With no controller named, the empty list of a version 2 line is what is looked for, and the
    // version 1 text has none.
    EXPECT_EQ(detail::CgroupPath(v1), std::nullopt);
    EXPECT_EQ(detail::CgroupPath(v1, "cpu"), "/docker/abc");
    EXPECT_EQ(detail::CgroupPath(v1, "cpuacct"), "/docker/abc");
    // Controller names match whole: cpu in the list must not answer for cpuset.
    EXPECT_EQ(detail::CgroupPath(v1, "cpuset"), std::nullopt);

    struct Case {
        unsigned affinity;
        std::optional<double> quota;
        unsigned cpus;
    };
    // The smaller of affinity and quota, the quota rounded up and the result never below 1: 1.5
    // gives 2, 0.25 gives 1, a quota of 16 on 2 CPUs stays 2, and an affinity of 0 still gives 1.
    const Case cases[] = {{8, std::nullopt, 8}, {8, 1.5, 2}, {8, 2.0, 2}, {8, 0.25, 1}, {2, 16.0, 2}, {0, std::nullopt, 1}, {4, 4.0, 4}};
    for (const Case& c : cases) EXPECT_EQ(detail::CpusFrom(c.affinity, c.quota), c.cpus) << c.affinity;
    EXPECT_GE(detail::UsableCpus(), 1u);
}

// The plain kernel of every candidate and score against the predictors,
// over rows of every filter step and lengths around the vector widths (the
// levels' kernels are held to it in kernels_test).
TEST(RowFilterKernels, ThePlainCandidatesAreThePredictorsSubtracted)
{
    // The seed is fixed, so a failure comes back with the same bytes on the next run.
    std::mt19937 random(3);
    for (unsigned step : {1u, 2u, 3u, 4u, 6u, 8u}) {
        // Zero checks that an empty row gives zero sums; 5 is shorter than the steps 6 and 8, so
        // there no byte has a left neighbour.
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{31}, std::size_t{32},
                              std::size_t{33}, std::size_t{64}, std::size_t{100}, std::size_t{1000}}) {
            Bytes raw(n), prior(n);
            for (auto& b : raw) b = static_cast<std::uint8_t>(random());
            for (auto& b : prior) b = static_cast<std::uint8_t>(random());
            std::vector<Bytes> plain(4, Bytes(n));
            // The outputs stand in the order Sub, Up, Average, Paeth, so filter type t lies at
            // index t - 1. The sums have one entry more, with the unfiltered row at index 0.
            std::uint8_t* const plainOut[4] = {plain[0].data(), plain[1].data(), plain[2].data(), plain[3].data()};
            std::size_t plainSums[5];
            pngmill::scalar::FilterEveryCandidate(raw.data(), prior.data(), plainOut, n, step, plainSums);
            std::size_t expectedSums[5] = {0, 0, 0, 0, 0};
            // A byte counts by its distance from zero as a signed value: 0xFF is 1, 0x80 is 128.
            // The value widens to int before abs, so -128 does not overflow.
            const auto magnitude = [](std::uint8_t v) { return static_cast<std::size_t>(std::abs(static_cast<std::int8_t>(v))); };
            for (std::size_t i = 0; i < n; ++i) {
                // The first step bytes have no pixel to their left, and PNG takes the left and
                // upper-left bytes as zero there.
                const std::uint8_t a = i >= step ? raw[i - step] : 0, b = prior[i], c = i >= step ? prior[i - step] : 0;
                ASSERT_EQ(plain[0][i], static_cast<std::uint8_t>(raw[i] - a));
                ASSERT_EQ(plain[1][i], static_cast<std::uint8_t>(raw[i] - b));
                // The sum a + b is made in int and must keep its ninth bit: 200 and 100 average to
                // 150, where an 8-bit sum would wrap to 44 and give 22.
                ASSERT_EQ(plain[2][i], static_cast<std::uint8_t>(raw[i] - (a + b) / 2));
                ASSERT_EQ(plain[3][i], static_cast<std::uint8_t>(raw[i] - predict::PaethReference(a, b, c)));
                expectedSums[0] += magnitude(raw[i]);
                for (int t = 0; t < 4; ++t) expectedSums[t + 1] += magnitude(plain[t][i]);
            }
            for (int t = 0; t < 5; ++t) EXPECT_EQ(plainSums[t], expectedSums[t]) << "sum " << t << " step " << step << " n " << n;
            EXPECT_EQ(pngmill::scalar::SignedSum(raw.data(), n), expectedSums[0]) << "step " << step << " n " << n;
        }
    }
}

// The fused choice picks what scoring each candidate apart picks.
TEST(RowFilterKernels, SmallestSumChoiceAsTheCandidatesScoredApart)
{
    std::mt19937 random(11);
    for (unsigned step : {1u, 3u, 4u, 8u}) {
        const std::size_t n = 333;
        RowFilterSet filters(pfAll, n, step);
        // The pass has to begin before the first row is written. The row above that first row
        // counts as zeros, which is why previous starts zeroed.
        filters.BeginPass(n);
        Bytes previous(n, 0);
        for (int row = 0; row < 40; ++row) {
            Bytes raw(n);
            // Four kinds in turn, so that different filters win: noise, a ramp, the row above plus
            // one, and pixels rising by 9. Each third kind follows a ramp, so for steps above 1 Up
            // leaves all ones there while Sub leaves the step.
            const int kind = row % 4;
            for (std::size_t i = 0; i < n; ++i)
                raw[i] = static_cast<std::uint8_t>(kind == 0 ? random() : kind == 1 ? i : kind == 2 ? previous[i] + 1 : (i / step) * 9);
            std::copy(raw.begin(), raw.end(), filters.CurrentRow());
            const std::uint8_t chosen = filters.ChooseRowFilter(RowFilterSet::Choice::SmallestSum);
            // None is the score to beat, and the candidates follow in the order of their numbers.
            std::size_t best = pngmill::scalar::SignedSum(raw.data(), n);
            std::uint8_t expected = 0;
            for (std::uint8_t t = 1; t <= 4; ++t) {
                Bytes candidate(n);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t a = i >= step ? raw[i - step] : 0, b = previous[i], c = i >= step ? previous[i - step] : 0;
                    const unsigned p = t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : predict::PaethReference(a, b, c);
                    candidate[i] = static_cast<std::uint8_t>(raw[i] - p);
                }
                const std::size_t score = pngmill::scalar::SignedSum(candidate.data(), n);
                // Strictly less, so a tie goes to the lower number. At step 1, row 2 is the ramp
                // plus one, and all four filters leave 333 ones, a score of 333 each; Sub, the
                // first of them, must be chosen.
                if (score < best) {
                    best = score;
                    expected = t;
                }
                if (t == chosen) {
                    // The candidate's buffer begins with the filter type byte, so the filtered
                    // bytes start one further on.
                    EXPECT_EQ(Bytes(filters.Candidate(t) + 1, filters.Candidate(t) + 1 + n), candidate);
                }
            }
            EXPECT_EQ(chosen, expected) << "row " << row << " step " << step;
            // Within None and Sub, for a row that may not look above.
            std::copy(raw.begin(), raw.end(), filters.CurrentRow());
            // The row is written anew because nothing but these calls moves the set on to its next
            // row. Sub and None do not use the row above, so the answer holds whatever lies there,
            // and afterwards the row above is raw again, as previous says.
            EXPECT_LE(filters.ChooseRowFilter(RowFilterSet::Choice::SmallestSum, pfNone | pfSub), 1);
            previous = raw;
        }
    }
}

// Rows of a few kinds, "filtered" by adding the way's number to each byte,
// so that a wrong way or a wrong row shows.
class TestRows final : public detail::FilteredRows {
public:
    // The size given leaves out the filter type byte; the stored rows, and RowBytes, include it.
    TestRows(std::size_t rows, std::size_t bytes) : bytes_(bytes)
    {
        std::mt19937 random(5);
        for (std::size_t y = 0; y < rows; ++y) {
            Bytes row(bytes + 1);
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<std::uint8_t>(y % 3 == 0 ? random() & 0x0F : (i + y) % 5);
            rows_.push_back(row);
        }
    }
    std::size_t Rows() const override { return rows_.size(); }
    std::size_t RowBytes(std::size_t) const override { return bytes_ + 1; }
    // Appends to out without clearing it, which Stream relies on to join pieces. A restart sets
    // its mark on the first byte of the range alone: a byte 3 with way 1 becomes 0x84 there and 4
    // elsewhere.
    void Filter(std::size_t first, std::size_t end, bool restart, unsigned way, Bytes& out) const override
    {
        for (std::size_t y = first; y < end; ++y)
            for (std::size_t i = 0; i < rows_[y].size(); ++i)
                out.push_back(static_cast<std::uint8_t>(rows_[y][i] + way + (restart && y == first && i == 0 ? 0x80 : 0)));
    }
    // The bytes the inflated stream must equal. When pieces are independent each one restarts, the
    // first included, so a piece cut at another row or a missing restart changes a byte.
    Bytes Stream(const std::vector<detail::Piece>& pieces, bool independent, unsigned way) const
    {
        Bytes all;
        for (const detail::Piece& piece : pieces) Filter(piece.first, piece.end, independent, way, all);
        return all;
    }

private:
    std::size_t bytes_;
    std::vector<Bytes> rows_;
};

TEST(PieceStream, PiecesJoinIntoOneZlibStream)
{
    // 400 rows of 999 bytes and a type byte make 400000 bytes to code; the 1000 in the checks
    // below is this row size.
    const TestRows rows(400, 999);
    using Kind = detail::Coder::Kind;
    struct Case {
        const char* name;
        std::vector<detail::Coder> coders;
        bool independent;
    };
    // The last number of a coder is its way. Each coder that stands alone has way 0, the way the
    // expected bytes are built with; the last case mixes ways 0 and 1.
    const Case cases[] = {
        {"zlib primed", {detail::Coder{Kind::Zlib, 6, Z_DEFAULT_STRATEGY, 8, 15, 0}}, false},
        {"zlib independent", {detail::Coder{Kind::Zlib, 9, Z_FILTERED, 9, 15, 0}}, true},
        {"zlib stored", {detail::Coder{Kind::Zlib, 0, Z_DEFAULT_STRATEGY, 8, 15, 0}}, false},
        {"ISA-L primed", {detail::Coder{Kind::Isal, 1, 0, 9, 15, 0}}, false},
        {"ISA-L short history", {detail::Coder{Kind::Isal, 1, 0, 9, 1, 0}}, true},
        {"the best of several", {detail::Coder{Kind::Isal, 1, 0, 9, 1, 0}, detail::Coder{Kind::Zlib, 6, Z_DEFAULT_STRATEGY, 9, 15, 1}}, true},
    };
    for (const Case& c : cases) {
        for (unsigned threads : {1u, 3u}) {
            // One piece with three threads leaves threads without work; seven pieces give a first
            // piece of 58 rows and six of 57.
            for (std::size_t count : {std::size_t{1}, std::size_t{7}}) {
                for (bool framed : {false, true}) {
                    detail::PieceSettings settings;
                    settings.coders = c.coders;
                    settings.independent = c.independent;
                    settings.threads = threads;
                    // Zero hands the sink the bare zlib stream, a size hands it finished IDAT
                    // chunks.
                    settings.chunkBytes = framed ? 5000 : 0;
                    Bytes out;
                    std::vector<std::size_t> pieceOrder;
                    // The sink appends to shared vectors without a lock, so it depends on being
                    // called for one piece at a time and in the order of the pieces, whichever
                    // thread coded them.
                    detail::PieceStream stream(settings, [&](Bytes& bytes, std::size_t piece) {
                        out.insert(out.end(), bytes.begin(), bytes.end());
                        pieceOrder.push_back(piece);
                    });
                    const std::vector<detail::Piece> pieces = detail::EqualPieces(rows.Rows(), count);
                    // Given over in two calls, as a row-by-row writer does.
                    const std::size_t half = pieces.size() / 2;
                    // Seven pieces split into 3 and 4, and the numbers the sink sees run on across
                    // the two calls. A single piece has no first half, so that call is skipped.
                    // The last argument is true for the final call alone, which ends the stream.
                    if (half > 0) stream.Deflate(rows, std::span(pieces.data(), half), false);
                    stream.Deflate(rows, std::span(pieces.data() + half, pieces.size() - half), true);
                    for (std::size_t i = 0; i < pieceOrder.size(); ++i) EXPECT_EQ(pieceOrder[i], i);
                    Bytes data = out;
                    if (framed) {
                        // Chunks of at most 5000 bytes, each piece its own.
                        data.clear();
                        // The splitter reads from a file signature on, so one is put before the
                        // chunks.
                        for (const auto& chunk : testpng::SplitChunks(testpng::operator+(testpng::Signature(), out))) {
                            EXPECT_EQ(chunk.type, "IDAT");
                            EXPECT_LE(chunk.data.size(), 5000u);
                            data.insert(data.end(), chunk.data.begin(), chunk.data.end());
                        }
                    }
                    const std::string label = std::string(c.name) + ", threads " + std::to_string(threads) + ", pieces " +
                                              std::to_string(count) + (framed ? ", framed" : "");
                    const Bytes inflated = testpng::Uncompress(data, rows.Rows() * 1000);
                    // The several coders' pieces may take either way.
                    if (c.coders.size() == 1) {
                        EXPECT_EQ(inflated, rows.Stream(pieces, c.independent, 0)) << label;
                    } else {
                        // Either coder may win a piece, so its bytes may carry way 0 or way 1, and
                        // the length is what remains certain.
                        EXPECT_EQ(inflated.size(), rows.Rows() * 1000u) << label;
                    }
                }
            }
        }
    }
}

// Rows of the sizes given, for the plans of pieces.
class SizedRows final : public detail::FilteredRows {
public:
    explicit SizedRows(std::vector<std::size_t> sizes) : sizes_(std::move(sizes)) {}
    std::size_t Rows() const override { return sizes_.size(); }
    std::size_t RowBytes(std::size_t row) const override { return sizes_[row]; }
    // Planning needs row counts and sizes, not bytes, so nothing is written here.
    void Filter(std::size_t, std::size_t, bool, unsigned, Bytes&) const override {}

private:
    std::vector<std::size_t> sizes_;
};

// Rows as they are, given to the coder for rows that repeat: copied with
// their repeats told where the level has the kernel, copied and compared by
// the coder below it, and the file the same at every level, from rows that
// lie next to each other and from rows with padding after each.
TEST(PieceStream, FlatRowsCodeTheSameWhetherTheirRepeatsAreToldOrFound)
{
    // 50 by 50 squares of 20 pixels: each run of 20 rows is identical, and since 20 pixels are two
    // and a half bytes, some edges fall inside a byte.
    constexpr std::uint32_t Size = 1000, Module = 20;
    std::mt19937 random(81);
    std::vector<int> dark((Size / Module) * (Size / Module));
    for (int& d : dark) d = static_cast<int>(random() & 1);
    for (const std::size_t padding : {std::size_t{0}, std::size_t{3}}) {
        // 125 bytes of pixels to a row, and a stride of 125 or 128. The padding keeps the 0xA5 of
        // the fill while the pixel bytes are cleared.
        const std::size_t rowBytes = Size / 8, stride = rowBytes + padding;
        Bytes rows(stride * Size, 0xA5);
        for (std::uint32_t y = 0; y < Size; ++y) {
            std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(stride * y), rowBytes, 0);
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. A set bit is
            // white, so dark squares stay zero.
            for (std::uint32_t x = 0; x < Size; ++x)
                if (dark[(y / Module) * (Size / Module) + x / Module] == 0) rows[stride * y + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        pngmill::ImageView view;
        // The view holds a pointer into rows, which must stay alive and unresized through the
        // encodes below.
        view.pixels = rows.data();
        view.width = view.height = Size;
        view.stride = stride;
        view.format = pngmill::Format::File;
        view.colorType = pngmill::ColorType::Grey;
        view.bitDepth = 1;
        for (const pngmill::EncodeMode mode : {pngmill::EncodeMode::Fast, pngmill::EncodeMode::Default}) {
            pngmill::EncodeOptions options;
            options.mode = mode;
            options.threads = 1;
            Bytes plain;
            {
                // The reference file is made at the scalar level, inside its own braces so that
                // this level ends before the loop sets others.
                const testpng::ScopedSimdLevel scoped(pngmill::SimdLevel::Scalar);
                plain = pngmill::EncodeToMemory(view, options, pngmill::Metadata{});
            }
            for (const pngmill::SimdLevel level : testpng::MachineLevels()) {
                const testpng::ScopedSimdLevel scoped(level);
                // Compared as a single truth, so a failure prints the level, padding and mode
                // rather than two whole files.
                EXPECT_TRUE(pngmill::EncodeToMemory(view, options, pngmill::Metadata{}) == plain)
                    << testpng::LevelName(level) << ", padding " << padding << ", mode " << static_cast<int>(mode);
            }
        }
    }
}

TEST(PieceStream, PlansCoverEveryRowOnce)
{
    // Equal pieces: the first taller by the remainder, as restart markers lay them.
    const std::vector<detail::Piece> equal = detail::EqualPieces(10, 3);
    ASSERT_EQ(equal.size(), 3u);
    EXPECT_EQ(equal[0].first, 0u);
    EXPECT_EQ(equal[0].end, 4u);
    EXPECT_EQ(equal[1].end, 7u);
    EXPECT_EQ(equal[2].end, 10u);
    // More pieces asked for than rows gives one row each, never an empty piece.
    EXPECT_EQ(detail::EqualPieces(3, 8).size(), 3u);
    // By bytes: pass rows of an interlaced image grow from pass to pass.
    std::vector<std::size_t> sizes;
    // 350 rows of 101 to 701 bytes, 140350 in all. Pieces equal in rows would be far from equal in
    // bytes.
    for (std::size_t pass = 1; pass <= 7; ++pass)
        for (int i = 0; i < 50; ++i) sizes.push_back(100 * pass + 1);
    const SizedRows rows(sizes);
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    // 1000 is more than the 350 rows, so the plan has to stop at the row count.
    for (std::size_t count : {std::size_t{1}, std::size_t{4}, std::size_t{13}, std::size_t{1000}}) {
        const std::vector<detail::Piece> pieces = detail::PiecesOfBytes(rows, count);
        ASSERT_FALSE(pieces.empty());
        EXPECT_LE(pieces.size(), std::min(count, sizes.size()));
        // Each piece must start where the last one ended, from row 0 to the final row, which rules
        // out gaps and overlaps alike.
        std::size_t next = 0;
        for (const detail::Piece& piece : pieces) {
            EXPECT_EQ(piece.first, next);
            EXPECT_GT(piece.end, piece.first);
            // The allowance of 701 is the largest row, since a piece can end only between rows.
            // With four pieces the share is 35087, so up to 35788 bytes pass.
            std::size_t bytes = 0;
            for (std::size_t i = piece.first; i < piece.end; ++i) bytes += sizes[i];
            // Within one row of an equal share.
            EXPECT_LE(bytes, total / pieces.size() + 701) << count;
            next = piece.end;
        }
        EXPECT_EQ(next, sizes.size());
    }
}

TEST(PieceStream, ASinkThatThrowsStopsEveryThread)
{
    const TestRows rows(300, 2000);
    detail::PieceSettings settings;
    settings.coders = {detail::Coder{detail::Coder::Kind::Zlib, 1, Z_DEFAULT_STRATEGY, 8, 15, 0}};
    settings.threads = 4;
    // A plain int, as the sink's calls do not overlap.
    int calls = 0;
    detail::PieceStream stream(settings, [&](Bytes&, std::size_t) {
        if (++calls == 3) throw std::runtime_error("the target is full");
    });
    const std::vector<detail::Piece> pieces = detail::EqualPieces(rows.Rows(), 30);
    EXPECT_THROW(stream.Deflate(rows, pieces, true), std::runtime_error);
    // After the third call throws, the sink must not be called again, even though 27 of the 30
    // pieces remain and other threads may have some already coded. The exception reaches the
    // caller with its own type.
    EXPECT_EQ(calls, 3);

    // A coder that fails: its error, raised on the calling thread.
    settings.coders = {detail::Coder{detail::Coder::Kind::Zlib, 42, Z_DEFAULT_STRATEGY, 8, 15, 0}};
    detail::PieceStream failing(settings, [](Bytes&, std::size_t) {});
    EXPECT_THROW(failing.Deflate(rows, pieces, true), pngmill::Error);
}

}  // namespace
