// Drawing images onto surfaces, pixel for pixel: the opaque stretched copy,
// colour-keyed drawing and alpha blending.
#include <gtest/gtest.h>

#include "tests/png_draw/draw_fixtures.h"

namespace {

using namespace drawtest;
using testpng::Chunk;
using testpng::IhdrData;
using testpng::SimplePng;

constexpr COLORREF White = RGB(255, 255, 255);
constexpr COLORREF Black = RGB(0, 0, 0);

using gditest::Module;

// A 1-bit grey image of the module pattern (1 = white), as the chart
// service sends QR codes.
std::unique_ptr<TPNGObject> QrCode(int size)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < size; ++y) {
        // Rounding up gives whole bytes, as PNG rows need: 300 pixels take (300 + 7) / 8 = 38
        // bytes, and the last 4 bits stay 0 as padding.
        Bytes row(static_cast<std::size_t>((size + 7) / 8), 0);
        // The leftmost pixel of a byte sits in its highest bit, so x = 10 sets 0x80 >> 2 = 0x20 in
        // byte 1.
        for (int x = 0; x < size; ++x)
            if (Module(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        rows.push_back(row);
    }
    return LoadPng(SimplePng(IhdrData(size, size, 1, 0), Unfiltered(rows)));
}

// COLORREF has no room for an alpha that Windows would honour, so it travels beside the colour.
// The colour is not premultiplied, which is how PNG stores it.
struct Rgba {
    COLORREF color;
    std::uint8_t alpha;
};

// An 8-bit RGBA image.
std::unique_ptr<TPNGObject> RgbaImage(int w, int h, const std::function<Rgba(int, int)>& pixel)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        for (int x = 0; x < w; ++x) {
            const Rgba p = pixel(x, y);
            // PNG wants the samples in the order red, green, blue, alpha, while a COLORREF keeps
            // red in its lowest byte, so the channels are taken out one by one.
            row.insert(row.end(), {GetRValue(p.color), GetGValue(p.color), GetBValue(p.color), p.alpha});
        }
        rows.push_back(row);
    }
    return LoadPng(SimplePng(IhdrData(w, h, 8, 6), Unfiltered(rows)));
}

// An 8-bit RGB image. The chunks in `before` are handed on to SimplePng, which is how the keyed
// "rgb" image gets its tRNS chunk.
std::unique_ptr<TPNGObject> RgbImage(int w, int h, const std::function<COLORREF(int, int)>& pixel,
                                     const std::vector<Bytes>& before = {})
{
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        for (int x = 0; x < w; ++x) {
            const COLORREF c = pixel(x, y);
            row.insert(row.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
        }
        rows.push_back(row);
    }
    return LoadPng(SimplePng(IhdrData(w, h, 8, 2), Unfiltered(rows), before));
}

class DrawTest : public LiveObjectsTest {};

// --- opaque images ---------------------------------------------------------------

TEST_F(DrawTest, QrCodeEnlargedTwiceIsDrawnInTwoByTwoBlocks)
{
    auto image = QrCode(300);
    // A guard for the path under test: with any other kind, Draw would not be making the opaque
    // copy.
    ASSERT_EQ(image->TransparencyKind(), tkNone);
    // The fill is neither black nor white, so a pixel that Draw leaves out counts as wrong.
    SurfaceCanvas target(600, 600, RGB(1, 2, 3));
    image->Draw(target.canvas(), Rect(0, 0, 600, 600));
    // Mismatches are counted instead of checked one by one, since a broken copy could otherwise
    // report up to 360,000 failures.
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x)
            if (target.At(x, y) != (Module(x / 2, y / 2) ? White : Black)) ++wrong;
    EXPECT_EQ(wrong, 0);
    // COLORONCOLOR drops or repeats pixels without mixing them, which the exact comparison above
    // depends on. The mode is still set on the target after Draw.
    EXPECT_EQ(GetStretchBltMode(target.surface().dc()), COLORONCOLOR);
}

TEST_F(DrawTest, CanvasDrawPutsTheImageAtItsOwnSize)
{
    auto image = RgbImage(3, 2, Pattern);
    SurfaceCanvas target(6, 4);
    target.canvas()->Draw(2, 1, image.get());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // Right and bottom edges are exclusive: a 3 x 2 image placed at (2, 1) covers x 2 to 4
            // and y 1 to 2, and the rest keeps the white fill.
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(target.At(x, y), inside ? Pattern(x - 2, y - 1) : White) << x << "," << y;
        }
}

// A TPNGObject into which nothing was loaded has no pixels to stretch. Draw has to return without
// raising and leave the target white.
TEST_F(DrawTest, EmptyImageDrawsNothing)
{
    TPNGObject image;
    SurfaceCanvas target(2, 2);
    image.Draw(target.canvas(), Rect(0, 0, 2, 2));
    EXPECT_EQ(target.At(0, 0), White);
}

// --- scaling: the same rule for the opaque copy and the blend --------------------

struct ScaleCase {
    int colorType;  // 2 draws by stretching, 6 by blending
    int size;       // of the target square; the image is 4 x 4
    // Indexed by target coordinate, giving the source column or row. It needs at least `size`
    // entries, because the test reads it without a bounds check. One table serves both axes, as
    // image and target are square.
    std::vector<int> sourceOf;
};

class DrawScaleTest : public LiveObjectsTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(DrawScaleTest, TakesTheNearestPixelFromTheTopLeft)
{
    const ScaleCase& c = GetParam();
    // With alpha 255 the blend gives back the source colour exactly, so this test sees just which
    // pixel was picked, not how it was mixed.
    auto image = c.colorType == 6 ? RgbaImage(4, 4, [](int x, int y) { return Rgba{Pattern(x, y), 255}; })
                                  : RgbImage(4, 4, Pattern);
    SurfaceCanvas target(c.size, c.size);
    image->Draw(target.canvas(), Rect(0, 0, c.size, c.size));
    for (int y = 0; y < c.size; ++y)
        for (int x = 0; x < c.size; ++x)
            ASSERT_EQ(target.At(x, y), Pattern(c.sourceOf[x], c.sourceOf[y])) << x << "," << y;
}

// These tables hold target * 4 / size, rounded down. For size 12, target 5 gives 20 / 12 = 1.
const std::vector<int> ThreeTimes = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
const std::vector<int> Half = {0, 2};
// For size 6, targets 0 to 5 give 0, 4/6, 8/6, 12/6, 16/6 and 20/6, rounded down to 0, 0, 1, 2, 2,
// 3. Rounding to the nearest whole number would give other pixels.
const std::vector<int> OneAndAHalf = {0, 0, 1, 2, 2, 3};

INSTANTIATE_TEST_SUITE_P(Scales, DrawScaleTest,
                         ::testing::Values(ScaleCase{2, 12, ThreeTimes}, ScaleCase{6, 12, ThreeTimes},
                                           ScaleCase{2, 2, Half}, ScaleCase{6, 2, Half},
                                           ScaleCase{2, 6, OneAndAHalf}, ScaleCase{6, 6, OneAndAHalf}),
                         [](const auto& info) {
                             // Test names must be unique within the suite. Drawing path and size
                             // together tell the six cases apart, as in "blendedTo12".
                             return std::string(info.param.colorType == 6 ? "blended" : "opaque") + "To" +
                                    std::to_string(info.param.size);
                         });

// --- alpha blending --------------------------------------------------------------

struct BlendCase {
    std::string name;
    Rgba source;
    COLORREF background;
    COLORREF expected;
};

class BlendTest : public LiveObjectsTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendTest, ComposesOverWhatTheTargetShows)
{
    const BlendCase& c = GetParam();
    auto image = RgbaImage(1, 1, [&](int, int) { return c.source; });
    SurfaceCanvas target(3, 1, c.background);
    // The rectangle covers the middle pixel alone, so its neighbours show whether the blend writes
    // outside its bounds.
    image->Draw(target.canvas(), Rect(1, 0, 2, 1));
    EXPECT_EQ(target.At(1, 0), c.expected);
    EXPECT_EQ(target.At(0, 0), c.background);
    EXPECT_EQ(target.At(2, 0), c.background);
}

// The expected figures follow (source * alpha + background * (255 - alpha) + 255) >> 8 for each
// channel. In the last case red is (200 * 128 + 0 * 127 + 255) >> 8 = 25855 >> 8 = 100. Adding 255
// keeps the ends exact: alpha 255 gives the source and alpha 0 the background, with no loss of one
// step.
INSTANTIATE_TEST_SUITE_P(
    Figures, BlendTest,
    ::testing::Values(BlendCase{"halfBlackOverWhite", {Black, 128}, White, RGB(127, 127, 127)},  // (127 * 255 + 255) >> 8
                      BlendCase{"clearLeavesTheBackground", {RGB(255, 0, 0), 0}, White, White},
                      BlendCase{"opaqueGivesTheSource", {RGB(10, 20, 30), 255}, White, RGB(10, 20, 30)},
                      BlendCase{"quarterWhiteOverBlack", {White, 64}, Black, RGB(64, 64, 64)},  // (64 * 255 + 255) >> 8
                      BlendCase{"halfColourOverColour", {RGB(200, 100, 0), 128}, RGB(0, 100, 200), RGB(100, 100, 100)}),
    [](const auto& info) { return info.param.name; });

TEST_F(DrawTest, GreyWithAlphaBlendsTheStoredGrey)
{
    // Pairs of grey and alpha: black at 128, white at 255 and grey 200 at 0. The last must leave
    // the white background, not show 200.
    Bytes row = {0, 128, 255, 255, 200, 0};
    auto image = LoadPng(SimplePng(IhdrData(3, 1, 8, 4), Unfiltered({row})));
    ASSERT_EQ(image->TransparencyKind(), tkPartial);
    SurfaceCanvas target(3, 1, White);
    image->Draw(target.canvas(), Rect(0, 0, 3, 1));
    EXPECT_EQ(target.At(0, 0), RGB(127, 127, 127));
    EXPECT_EQ(target.At(1, 0), White);
    EXPECT_EQ(target.At(2, 0), White);
}

TEST_F(DrawTest, PaletteWithSeveralAlphasIsBlended)
{
    const Bytes palette = {255, 0, 0, 0, 0, 255, 0, 255, 0};
    // The palette has three entries but only two alphas. PNG treats an entry without one as
    // opaque, so index 2 is drawn as full green, while index 0 gives (255 * 128 + 255) >> 8 = 128
    // in red.
    const Bytes alphas = {128, 0};  // two entries below 255: not a single key
    auto image = LoadPng(SimplePng(IhdrData(3, 1, 8, 3), Unfiltered({{0, 1, 2}}),
                                   {Chunk("PLTE", palette), Chunk("tRNS", alphas)}));
    ASSERT_EQ(image->TransparencyKind(), tkPartial);
    SurfaceCanvas target(3, 1, Black);
    image->Draw(target.canvas(), Rect(0, 0, 3, 1));
    EXPECT_EQ(target.At(0, 0), RGB(128, 0, 0));
    EXPECT_EQ(target.At(1, 0), Black);
    EXPECT_EQ(target.At(2, 0), RGB(0, 255, 0));
}

// Loading succeeds although the palette is missing. The error comes later, when a colour is first
// looked up, and drawing and ReadPixel raise the same one.
TEST_F(DrawTest, PaletteImageWithoutPaletteChunkRaisesNoSuchEntry)
{
    auto image = LoadPng(SimplePng(IhdrData(2, 1, 8, 3), Unfiltered({{0, 1}}), {Chunk("tRNS", {128, 0})}));
    ASSERT_EQ(image->TransparencyKind(), tkPartial);
    SurfaceCanvas target(2, 1, RGB(4, 5, 6));
    EXPECT_EQ(MessageOf<EPngError>([&] { image->Draw(target.canvas(), Rect(0, 0, 2, 1)); }),
              "There is no such palette entry.");
    // The exception must come before anything reaches the target, so its fill is unchanged.
    EXPECT_EQ(target.At(0, 0), RGB(4, 5, 6));
    EXPECT_EQ(MessageOf<EPngError>([&] { image->ReadPixel(0, 0); }), "There is no such palette entry.");
}

// --- colour-keyed drawing ----------------------------------------------------------

// An image with a key, its pixels and which of them the key marks.
struct KeyedImage {
    std::string name;
    // A factory rather than an image: test parameters are copied, which a unique_ptr does not
    // allow. It also means that each image is made inside the running test and not while the tests
    // are being registered.
    std::function<std::unique_ptr<TPNGObject>()> make;
    // Has to be 2 rows of 3, the image size that ColorKeyTest builds into its scaling.
    std::vector<std::vector<bool>> keyed;  // [y][x]
};

// The images share one size and one mask, so a single test can check them all. Their order matters
// too: RectangleTest takes element 3, the "rgb" image.
std::vector<KeyedImage> KeyedImages()
{
    std::vector<KeyedImage> images;
    // 8-bit grey, key 100.
    images.push_back({"grey8",
                      [] {
                          // For grey images tRNS holds one two-byte number, high byte first,
                          // whatever the bit depth: {0, 100} is 100.
                          return LoadPng(SimplePng(IhdrData(3, 2, 8, 0), Unfiltered({{100, 0, 255}, {50, 100, 100}}),
                                                   {Chunk("tRNS", {0, 100})}));
                      },
                      {{true, false, false}, {false, true, true}}});
    // 2-bit grey, key 2: such pixels are stored widened to 4 bits.
    images.push_back({"grey2",
                      [] {
                          // Samples 2 3 1 / 0 2 2, two bits each.
                          return LoadPng(SimplePng(IhdrData(3, 2, 2, 0), Unfiltered({{0b10110100}, {0b00101000}}),
                                                   {Chunk("tRNS", {0, 2})}));
                      },
                      {{true, false, false}, {false, true, true}}});
    // 16-bit grey, key 0x8001: the storage keeps the high byte.
    images.push_back({"grey16",
                      [] {
                          // The samples without the key have the high bytes 0x10, 0xF0 and 0x20.
                          // None is 0x80, so they stay distinct from the key even when the low
                          // byte is dropped.
                          return LoadPng(SimplePng(IhdrData(3, 2, 16, 0),
                                                   Unfiltered({{0x80, 0x01, 0x10, 0x00, 0xF0, 0x00},
                                                               {0x20, 0x00, 0x80, 0x01, 0x80, 0x01}}),
                                                   {Chunk("tRNS", {0x80, 0x01})}));
                      },
                      {{true, false, false}, {false, true, true}}});
    // RGB, key (255, 0, 255).
    images.push_back({"rgb",
                      [] {
                          // For RGB images tRNS holds three two-byte numbers, here 255, 0 and 255.
                          return RgbImage(
                              3, 2,
                              [](int x, int y) {
                                  const bool key = (y == 0 && x == 0) || (y == 1 && x > 0);
                                  // The mask below is right as long as Pattern does not itself
                                  // return the key colour at (1, 0), (2, 0) or (0, 1).
                                  return key ? RGB(255, 0, 255) : Pattern(x, y);
                              },
                              {Chunk("tRNS", {0, 255, 0, 0, 0, 255})});
                      },
                      {{true, false, false}, {false, true, true}}});
    // Palette, entry 1 transparent.
    images.push_back({"palette",
                      [] {
                          // One alpha of 0 with the others at 255 amounts to a single key, so this
                          // image is tkColorKey. Compare the alphas {128, 0} in
                          // PaletteWithSeveralAlphasIsBlended, which lead to blending.
                          return LoadPng(SimplePng(IhdrData(3, 2, 8, 3), Unfiltered({{1, 0, 2}, {2, 1, 1}}),
                                                   {Chunk("PLTE", {10, 20, 30, 200, 0, 0, 0, 90, 0}),
                                                    Chunk("tRNS", {255, 0, 255})}));
                      },
                      {{true, false, false}, {false, true, true}}});
    return images;
}

class ColorKeyTest : public LiveObjectsTest, public ::testing::WithParamInterface<std::tuple<KeyedImage, int>> {};

// Every target pixel whose source pixel has the key keeps the background;
// every other shows the image's colour, at any scale.
TEST_P(ColorKeyTest, KeyPixelsLeaveTheTargetUntouched)
{
    const auto& [keyedImage, scaleNumerator] = GetParam();
    auto image = keyedImage.make();
    ASSERT_EQ(image->TransparencyKind(), tkColorKey);
    // Whole-number division: scales 1 to 4 give targets of 1 x 1, 3 x 2, 4 x 3 and 6 x 4.
    const int w = 3 * scaleNumerator / 2;  // half, 1x, 1.5x, 2x of 3 x 2
    const int h = 2 * scaleNumerator / 2;
    const COLORREF background = RGB(1, 254, 3);
    // One pixel of margin on every side catches drawing outside the rectangle.
    SurfaceCanvas target(w + 2, h + 2, background);
    image->Draw(target.canvas(), Rect(1, 1, 1 + w, 1 + h));
    for (int y = 0; y < h + 2; ++y)
        for (int x = 0; x < w + 2; ++x) {
            COLORREF expected = background;
            if (x >= 1 && x <= w && y >= 1 && y <= h) {
                // The top-left rule again: with w = 4, target columns 0 to 3 read source columns
                // 0, 0, 1 and 2. At scale 1 the single target pixel reads (0, 0), which has the
                // key, so the whole target stays background.
                const int sx = (x - 1) * 3 / w;
                const int sy = (y - 1) * 2 / h;
                // The expected colour comes from ReadPixel, so Draw and ReadPixel must agree on
                // how widened and shortened samples are turned into colours.
                if (!keyedImage.keyed[static_cast<std::size_t>(sy)][static_cast<std::size_t>(sx)])
                    expected = static_cast<COLORREF>(image->ReadPixel(sx, sy));
            }
            EXPECT_EQ(target.At(x, y), expected) << keyedImage.name << " at " << x << "," << y;
        }
}

// Five images at four scales make 20 tests, named like "rgb_scale3".
INSTANTIATE_TEST_SUITE_P(Keys, ColorKeyTest,
                         ::testing::Combine(::testing::ValuesIn(KeyedImages()), ::testing::Values(1, 2, 3, 4)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_scale" + std::to_string(std::get<1>(info.param));
                         });

// --- reversed and empty rectangles ----------------------------------------------------

struct RectangleCase {
    std::string name;
    TRect rect;
    bool blendedDraws;  // the blend draws a reversed rectangle in its ordered form
};

class RectangleTest : public LiveObjectsTest, public ::testing::WithParamInterface<RectangleCase> {};

TEST_P(RectangleTest, OnlyTheBlendDrawsAReversedRectangleOrdered)
{
    const RectangleCase& c = GetParam();
    // One image for each way of drawing, in this order: opaque copy, colour key, blend. Alpha 255
    // in the last still selects the blend, and makes its result exactly (9, 9, 9).
    const std::vector<std::unique_ptr<TPNGObject>> images = [] {
        std::vector<std::unique_ptr<TPNGObject>> made;
        made.push_back(RgbImage(2, 2, [](int, int) { return RGB(9, 9, 9); }));
        made.push_back(KeyedImages()[3].make());
        made.push_back(RgbaImage(2, 2, [](int, int) { return Rgba{RGB(9, 9, 9), 255}; }));
        return made;
    }();
    for (const auto& image : images) {
        // A fresh target for each image, so that one drawing cannot hide or fake the next.
        SurfaceCanvas target(4, 4, White);
        image->Draw(target.canvas(), c.rect);
        const bool blended = image->TransparencyKind() == tkPartial;
        // The opaque and keyed images are expected to leave the target alone in every case here.
        // An empty rectangle draws nothing for the blend either.
        const bool drawn = blended && c.blendedDraws;
        // A drawn 2 x 2 rectangle spans (1, 1) to (3, 3).
        EXPECT_EQ(target.At(1, 1), drawn ? RGB(9, 9, 9) : White) << c.name;
        EXPECT_EQ(target.At(2, 2), drawn ? RGB(9, 9, 9) : White) << c.name;
        EXPECT_EQ(target.At(0, 0), White) << c.name;
        EXPECT_EQ(target.At(3, 3), White) << c.name;
    }
}

// The reversed cases swap the edges of (1, 1, 3, 3) on one or both axes. Once ordered they cover
// pixels 1 and 2, so (0, 0) and (3, 3) must stay white.
INSTANTIATE_TEST_SUITE_P(Rectangles, RectangleTest,
                         ::testing::Values(RectangleCase{"reversedX", Rect(3, 1, 1, 3), true},
                                           RectangleCase{"reversedY", Rect(1, 3, 3, 1), true},
                                           RectangleCase{"reversedBoth", Rect(3, 3, 1, 1), true},
                                           RectangleCase{"emptyWidth", Rect(1, 1, 1, 3), false},
                                           RectangleCase{"emptyHeight", Rect(1, 1, 3, 1), false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
