// The picture framework the image takes part in: bitmaps, JPEG images,
// pictures with their assignment rules and format registry, the clipboard.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/vcl/clipbrd.h"
#include "platform/vcl/jpeg.h"
#include "tests/png_draw/draw_fixtures.h"

namespace {

using namespace drawtest;

constexpr COLORREF White = RGB(255, 255, 255);
constexpr COLORREF Black = RGB(0, 0, 0);

// --- TBitmap -------------------------------------------------------------------

class BitmapTest : public LiveObjectsTest {};

// A bitmap counts as empty until both width and height are set. Setting the size just records it,
// and the GDI bitmap is created by the first call that needs the handle.
TEST_F(BitmapTest, HandleIsMadeWhenFirstAskedForAndOnlyWhenNotEmpty)
{
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.GetEmpty());
    EXPECT_EQ(bitmap.Handle(), nullptr);
    bitmap.SetWidth(3);
    EXPECT_EQ(bitmap.Handle(), nullptr);
    // The count is taken before the height is set, to show that SetHeight makes no GDI object and
    // that Handle() then makes exactly one.
    const int bitmapsBefore = GdiLiveObjects().bitmaps;
    bitmap.SetHeight(2);
    EXPECT_EQ(GdiLiveObjects().bitmaps, bitmapsBefore);
    ASSERT_NE(bitmap.Handle(), nullptr);
    EXPECT_EQ(GdiLiveObjects().bitmaps, bitmapsBefore + 1);
    BITMAP record{};
    GetObjectA(bitmap.Handle(), sizeof record, &record);
    EXPECT_EQ(record.bmWidth, 3);
    EXPECT_EQ(record.bmHeight, 2);
    // No format was chosen, so the bitmap takes the depth of the device, 32 bits here, and reports
    // pfDevice.
    EXPECT_EQ(record.bmBitsPixel, 32);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pfDevice);
    // New bitmaps are white.
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 2, 1), White);
}

struct FormatCase {
    std::string name;
    TPixelFormat format;
    // The depth GetObject must report in bmBitsPixel, which shows that the GDI bitmap itself was
    // changed and not just the property.
    int bitsPerPixel;
};

class BitmapFormatTest : public LiveObjectsTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(BitmapFormatTest, KeepsBlackAndWhiteAndTheTopLeftThroughChanges)
{
    TBitmap bitmap;
    bitmap.SetSize(4, 3);
    // Used only until the format changes. A GDI bitmap has a fixed depth, so a new format needs a
    // new bitmap, and the later reads ask the canvas for its handle again.
    HDC dc = bitmap.Canvas()->Handle();
    // Black and white are colours that even the 1-bit format can hold, so one set of checks fits
    // every format. The two pixels are opposite corners of the 4 x 3 area.
    SetPixel(dc, 0, 0, Black);
    SetPixel(dc, 3, 2, Black);

    bitmap.SetPixelFormat(GetParam().format);
    EXPECT_EQ(bitmap.PixelFormat(), GetParam().format);
    BITMAP record{};
    GetObjectA(bitmap.Handle(), sizeof record, &record);
    EXPECT_EQ(record.bmBitsPixel, GetParam().bitsPerPixel);
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 0, 0), Black);
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 1, 0), White);
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 3, 2), Black);

    // Growing keeps the top-left and adds white; shrinking keeps the top-left.
    bitmap.SetSize(6, 5);
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 0, 0), Black);
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 3, 2), Black);
    // (5, 4) is the last pixel of the added area. It must be white like a new bitmap, not black or
    // left over.
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 5, 4), White);
    // Changing one dimension also goes through the copying resize, so the first column has to
    // survive.
    bitmap.SetWidth(1);
    EXPECT_EQ(bitmap.GetWidth(), 1);
    EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 0, 0), Black);
}

// Every pixel format the bitmap has a bitmap for.
const FormatCase BitmapFormats[] = {{"pf1bit", TPixelFormat::pf1bit, 1},
                                    {"pf4bit", TPixelFormat::pf4bit, 4},
                                    {"pf8bit", TPixelFormat::pf8bit, 8},
                                    {"pf24bit", TPixelFormat::pf24bit, 24},
                                    {"pf32bit", TPixelFormat::pf32bit, 32}};

// BitmapFormats is used again by BitmapFileTest, so a format added there must also survive being
// saved and loaded.
INSTANTIATE_TEST_SUITE_P(Formats, BitmapFormatTest,
                         ::testing::ValuesIn(BitmapFormats),
                         [](const auto& info) { return info.param.name; });

TEST_F(BitmapTest, RefusesFormatsItHasNoBitmapFor)
{
    TBitmap bitmap;
    EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { bitmap.SetPixelFormat(TPixelFormat::pf16bit); }), "Invalid pixel format");
    // The refused call leaves the property as it was.
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pfDevice);
}

TEST_F(BitmapTest, DrawStretchesAndLeavesTheTransparentColourOut)
{
    TBitmap bitmap;
    // Chosen before the size and the pixels, so that red and blue are stored exactly and can be
    // compared exactly after stretching.
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(2, 1);
    SetPixel(bitmap.Canvas()->Handle(), 0, 0, RGB(255, 0, 0));
    SetPixel(bitmap.Canvas()->Handle(), 1, 0, RGB(0, 0, 255));

    SurfaceCanvas target(4, 2, RGB(7, 7, 7));
    bitmap.Draw(target.canvas(), Rect(0, 0, 4, 2));
    // Doubling turns column 0 into target columns 0 and 1, and column 1 into columns 2 and 3, so x
    // = 1 is still red and x = 2 already blue.
    EXPECT_EQ(target.At(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(target.At(2, 0), RGB(0, 0, 255));

    // The first drawing covered the whole target. Without refilling it, the left-out red pixels
    // would show the old red and not the background.
    target.surface().Fill(RGB(7, 7, 7));
    bitmap.SetTransparent(true);
    bitmap.SetTransparentColor(clRed);
    bitmap.Draw(target.canvas(), Rect(0, 0, 4, 2));
    EXPECT_EQ(target.At(1, 1), RGB(7, 7, 7));
    EXPECT_EQ(target.At(3, 1), RGB(0, 0, 255));
}

// With no colour set, the transparent one is read from the bottom-left pixel, (0, 1) in a 2 x 2
// bitmap. A colour set explicitly takes precedence over that pixel.
TEST_F(BitmapTest, TransparentColourDefaultsToTheBottomLeftPixel)
{
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    SetPixel(bitmap.Canvas()->Handle(), 0, 1, RGB(1, 2, 3));
    EXPECT_EQ(ColorToRGB(bitmap.TransparentColor()), RGB(1, 2, 3));
    bitmap.SetTransparentColor(clBlue);
    EXPECT_EQ(bitmap.TransparentColor(), clBlue);
}

// The copy takes the pixel format and the transparency settings along with the pixels.
TEST_F(BitmapTest, AssignFromABitmapIsADeepCopy)
{
    TBitmap source;
    source.SetPixelFormat(TPixelFormat::pf8bit);
    source.SetSize(2, 2);
    SetPixel(source.Canvas()->Handle(), 1, 1, RGB(255, 0, 0));
    source.SetTransparent(true);
    source.SetTransparentColor(clLime);

    TBitmap copy;
    copy.Assign(&source);
    // Changing the source after the assignment tells a real copy from a shared GDI bitmap: were it
    // shared, the copy would turn black as well.
    SetPixel(source.Canvas()->Handle(), 1, 1, Black);
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(copy.GetWidth(), 2);
    EXPECT_TRUE(copy.GetTransparent());
    EXPECT_EQ(copy.TransparentColor(), clLime);
    EXPECT_EQ(GetPixel(copy.Canvas()->Handle(), 1, 1), RGB(255, 0, 0));

    // Assigning nothing empties the bitmap, and an empty bitmap has no handle.
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.GetEmpty());
    EXPECT_EQ(copy.Handle(), nullptr);
}

// A canvas is a valid object but no source a bitmap can convert from. The message names the source
// class first, then the target class.
TEST_F(BitmapTest, UnknownSourcesAreRefusedWithBothClassNames)
{
    TBitmap bitmap;
    TCanvas canvas;
    EXPECT_EQ(MessageOf<EConvertError>([&] { bitmap.Assign(&canvas); }), "Cannot assign a TCanvas to a TBitmap");
}

class BitmapFileTest : public LiveObjectsTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(BitmapFileTest, SavesAndLoadsBmp)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(GetParam().format);
    // Five pixels leave a BMP row short of a multiple of four bytes in the narrower formats:
    // 24-bit rows hold 15 bytes and are padded to 16. Mistakes in the padding would shift the rows
    // that follow.
    bitmap.SetSize(5, 3);
    SetPixel(bitmap.Canvas()->Handle(), 0, 0, Black);
    SetPixel(bitmap.Canvas()->Handle(), 4, 2, Black);
    SetPixel(bitmap.Canvas()->Handle(), 2, 1, RGB(255, 0, 0));
    // A 1-bit bitmap cannot hold red, so the test reads back what the format made of it and
    // expects the loaded file to show the same.
    const COLORREF red = GetPixel(bitmap.Canvas()->Handle(), 2, 1);

    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    // 54 bytes are the two BMP headers, 14 + 40, so a larger stream has data after them.
    ASSERT_GT(stream.Size(), 54);
    EXPECT_EQ(stream.Memory()[0], 'B');
    EXPECT_EQ(stream.Memory()[1], 'M');

    // Saving leaves the position at the end, and loading starts from the current position.
    stream.SetPosition(0);
    TBitmap loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.GetWidth(), 5);
    EXPECT_EQ(loaded.GetHeight(), 3);
    EXPECT_EQ(GetPixel(loaded.Canvas()->Handle(), 0, 0), Black);
    EXPECT_EQ(GetPixel(loaded.Canvas()->Handle(), 1, 0), White);
    EXPECT_EQ(GetPixel(loaded.Canvas()->Handle(), 4, 2), Black);
    EXPECT_EQ(GetPixel(loaded.Canvas()->Handle(), 2, 1), red);
}

INSTANTIATE_TEST_SUITE_P(Formats, BitmapFileTest,
                         ::testing::ValuesIn(BitmapFormats),
                         [](const auto& info) { return info.param.name; });

// The bytes 0xFE, 0xFF, 0xFF, 0xFF are the height -2, and a negative height means that the first
// stored row is the top one. The loaded bitmap must still report a height of 2.
TEST_F(BitmapTest, LoadsTopDownBmpAndRefusesDamagedOnes)
{
    // A 2 x 2 top-down 24-bit file: red on top, blue below.
    Bytes file = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,
                  1, 0, 24, 0};
    // Fills the remaining header fields with 0. Among them is the compression at offset 30, where
    // 0 means uncompressed.
    file.resize(54, 0);
    // Pixels are stored blue, green, red, and rows are padded to a multiple of four bytes. The top
    // row is two red pixels in 6 bytes plus 2 of padding, so the lower row begins at byte 8, with
    // blue.
    const Bytes rows = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0};
    file.insert(file.end(), rows.begin(), rows.end());
    {
        TReadOnlyMemoryStream stream(file.data(), file.size());
        TBitmap bitmap;
        bitmap.LoadFromStream(stream);
        EXPECT_EQ(bitmap.GetHeight(), 2);
        EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 1, 0), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(bitmap.Canvas()->Handle(), 0, 1), RGB(0, 0, 255));
    }
    // Loads the bytes into a bitmap of its own and lets the exception through to MessageOf, which
    // checks its type and text.
    const auto refused = [&](Bytes bytes) {
        TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
        TBitmap bitmap;
        bitmap.LoadFromStream(stream);
    };
    Bytes notBmp = file;
    notBmp[0] = 'X';
    EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { refused(notBmp); }), "Bitmap image is not valid");
    Bytes compressed = file;
    // Offset 30 is the low byte of the compression field, so the file now claims to be run-length
    // encoded.
    compressed[30] = 1;
    EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { refused(compressed); }), "Bitmap image is not valid");
    // Leaves 69 bytes, one fewer than the 54 of the headers and two rows of 8 need. The headers
    // are intact, so the failure is a read error from the stream and not an invalid bitmap.
    Bytes shortFile(file.begin(), file.end() - 3);
    EXPECT_EQ(MessageOf<EReadError>([&] { refused(shortFile); }), "Stream read error");
}

// Both directions copy. The saved handle is not the bitmap's own and belongs to the caller, and
// loading does not take it over.
TEST_F(BitmapTest, ClipboardFormatPairCopiesTheBitmap)
{
    TBitmap bitmap;
    bitmap.SetSize(2, 1);
    SetPixel(bitmap.Canvas()->Handle(), 1, 0, RGB(10, 20, 30));
    WORD format = 0;
    HGDIOBJ data = nullptr;
    HPALETTE palette = nullptr;
    bitmap.SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    ASSERT_NE(AsBitmap(data), nullptr);
    EXPECT_NE(AsBitmap(data), bitmap.Handle());

    TBitmap loaded;
    loaded.LoadFromClipboardFormat(format, data, palette);
    EXPECT_EQ(GetPixel(loaded.Canvas()->Handle(), 1, 0), RGB(10, 20, 30));
    EXPECT_NE(loaded.Handle(), AsBitmap(data));
    // The caller frees the handle it was given. `loaded` has a bitmap of its own, as checked
    // above, so this does not touch it.
    DeleteObject(data);
    EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { loaded.LoadFromClipboardFormat(99, nullptr, nullptr); }),
              "Unsupported clipboard format");
}

// --- TJPEGImage ------------------------------------------------------------------

class JpegTest : public LiveObjectsTest {};

// Four flat areas that match the 8 x 8 blocks of a 16 x 16 JPEG. Lossy coding shifts flat colours
// little, so the tests can compare with Near.
COLORREF Quadrants(int x, int y)
{
    if (y < 8) return x < 8 ? RGB(200, 30, 30) : RGB(30, 200, 30);
    return x < 8 ? RGB(30, 30, 200) : RGB(240, 240, 240);
}

TEST_F(JpegTest, DecodesAndDrawsLikeABitmap)
{
    const Bytes jpeg = MakeJpeg(16, 16, false, Quadrants);
    TJPEGImage image;
    TReadOnlyMemoryStream stream(jpeg.data(), jpeg.size());
    image.LoadFromStream(stream);
    EXPECT_EQ(image.GetWidth(), 16);
    EXPECT_EQ(image.GetHeight(), 16);

    SurfaceCanvas target(32, 32);
    // Drawn at twice the size, so the target points lie well inside their quadrants: (28, 4) reads
    // source (14, 2). Colours near the quadrant borders may be blurred by the coding.
    image.Draw(target.canvas(), Rect(0, 0, 32, 32));
    EXPECT_TRUE(Near(target.At(4, 4), RGB(200, 30, 30))) << std::hex << target.At(4, 4);
    EXPECT_TRUE(Near(target.At(28, 4), RGB(30, 200, 30)));
    EXPECT_TRUE(Near(target.At(4, 28), RGB(30, 30, 200)));
    EXPECT_TRUE(Near(target.At(28, 28), RGB(240, 240, 240)));
}

TEST_F(JpegTest, GreyJpegDrawsGrey)
{
    const Bytes jpeg = MakeJpeg(8, 8, true, [](int, int) { return RGB(90, 90, 90); });
    TJPEGImage image;
    TReadOnlyMemoryStream stream(jpeg.data(), jpeg.size());
    image.LoadFromStream(stream);
    SurfaceCanvas target(8, 8);
    image.Draw(target.canvas(), Rect(0, 0, 8, 8));
    // A flat grey has no edges to lose, so a tolerance of 2 is given here instead of the default.
    EXPECT_TRUE(Near(target.At(3, 3), RGB(90, 90, 90), 2));
}

// Saving writes the original bytes and does not encode the picture again, which would lose quality
// and give other bytes. Assigning one JPEG image to another carries those bytes along.
TEST_F(JpegTest, SavesTheBytesItLoaded)
{
    const Bytes jpeg = MakeJpeg(5, 3, false, Pattern);
    TJPEGImage image;
    TReadOnlyMemoryStream stream(jpeg.data(), jpeg.size());
    image.LoadFromStream(stream);
    TMemoryStream out;
    image.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), jpeg);

    TJPEGImage copy;
    copy.Assign(&image);
    TMemoryStream copied;
    copy.SaveToStream(copied);
    EXPECT_EQ(copied.Bytes(), jpeg);
}

TEST_F(JpegTest, DamagedDataRaisesAndKeepsThePicture)
{
    const Bytes jpeg = MakeJpeg(4, 4, false, Pattern);
    TJPEGImage image;
    TReadOnlyMemoryStream good(jpeg.data(), jpeg.size());
    image.LoadFromStream(good);

    // Starts with the JPEG start marker 0xFF, 0xD8, but what follows is no valid segment, so
    // decoding has to fail.
    const Bytes damaged = {0xFF, 0xD8, 0xFF, 0x00, 0x12};
    TReadOnlyMemoryStream bad(damaged.data(), damaged.size());
    const std::string message = MessageOf<EInvalidGraphic>([&] { image.LoadFromStream(bad); });
    // Checks the prefix alone: rfind from position 0 finds it just at the start. The rest of the
    // text describes the error and is not fixed here.
    EXPECT_EQ(message.rfind("JPEG error: ", 0), 0u) << message;
    // The failed load must not have replaced anything: size and stored bytes are still those of
    // the good picture.
    EXPECT_EQ(image.GetWidth(), 4);
    TMemoryStream out;
    image.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), jpeg);
}

TEST_F(JpegTest, BecomesATwentyFourBitBitmap)
{
    const Bytes jpeg = MakeJpeg(16, 16, false, Quadrants);
    TJPEGImage image;
    TReadOnlyMemoryStream stream(jpeg.data(), jpeg.size());
    image.LoadFromStream(stream);
    TBitmap bitmap;
    bitmap.Assign(&image);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.GetWidth(), 16);
    // (12, 12) lies in the middle of the bottom-right quadrant, away from its borders.
    EXPECT_TRUE(Near(GetPixel(bitmap.Canvas()->Handle(), 12, 12), RGB(240, 240, 240)));
}

// --- TPicture ------------------------------------------------------------------

class PictureTest : public LiveObjectsTest {};

TEST_F(PictureTest, AssignFollowsTheKindOfSource)
{
    TPicture picture;
    TBitmap bitmap;
    bitmap.SetSize(3, 2);

    // A graphic: a new graphic of the same class, assigned from it.
    picture.Assign(&bitmap);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_NE(picture.Graphic(), &bitmap);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
    EXPECT_EQ(picture.Width(), 3);

    // A picture: a copy of its graphic.
    TPicture other;
    other.Assign(&picture);
    ASSERT_NE(other.Graphic(), nullptr);
    EXPECT_NE(other.Graphic(), picture.Graphic());
    EXPECT_EQ(other.Height(), 2);

    // Anything else: the source assigns itself to the picture.
    Clipboard().Assign(&bitmap);
    TPicture fromClipboard;
    fromClipboard.Assign(&Clipboard());
    EXPECT_EQ(fromClipboard.Width(), 3);
    // The clipboard outlives the test, and this fixture has no TearDown to empty it, so the bitmap
    // put on it is released here.
    Clipboard().Clear();

    // Nothing: empty.
    picture.Assign(nullptr);
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 0);
}

// A picture gives its graphic to a target of the same class and does not convert. The JPEG image
// itself can be assigned to a bitmap, but the picture holding it cannot.
TEST_F(PictureTest, HandsItsGraphicOnlyToItsOwnClass)
{
    const Bytes jpeg = MakeJpeg(4, 4, false, Pattern);
    TJPEGImage image;
    TReadOnlyMemoryStream stream(jpeg.data(), jpeg.size());
    image.LoadFromStream(stream);
    TPicture picture;
    picture.Assign(&image);

    TJPEGImage same;
    same.Assign(&picture);
    EXPECT_EQ(same.GetWidth(), 4);

    TBitmap bitmap;
    EXPECT_EQ(MessageOf<EConvertError>([&] { bitmap.Assign(&picture); }), "Cannot assign a TPicture to a TBitmap");
    // An empty picture has no graphic to hand over. That raises the same kind of error and does
    // not clear the target.
    TPicture empty;
    EXPECT_EQ(MessageOf<EConvertError>([&] { same.Assign(&empty); }), "Cannot assign a TPicture to a TJPEGImage");
}

// Extensions match in any letter case and with or without the leading dot. Unknown and empty ones
// give nullptr and do not raise.
TEST_F(PictureTest, FormatsAreFoundByExtension)
{
    EXPECT_EQ(TPicture::FileFormatClass("png"), &TPNGObject::GraphicClassInfo);
    EXPECT_EQ(TPicture::FileFormatClass(".PNG"), &TPNGObject::GraphicClassInfo);
    EXPECT_EQ(TPicture::FileFormatClass("jpg"), &TJPEGImage::GraphicClassInfo);
    EXPECT_EQ(TPicture::FileFormatClass("Jpeg"), &TJPEGImage::GraphicClassInfo);
    EXPECT_EQ(TPicture::FileFormatClass("bmp"), &TBitmap::GraphicClassInfo);
    EXPECT_EQ(TPicture::FileFormatClass("gif"), nullptr);
    EXPECT_EQ(TPicture::FileFormatClass(""), nullptr);

    // The registry returns this very address, so the record must live at least until it is
    // unregistered. It is a second record for TBitmap, which shows that removal goes by record:
    // "bmp" stays registered.
    static const TGraphicClassInfo other = GraphicClassOf<TBitmap>("TOtherBitmap");
    TPicture::RegisterFileFormat("XYZ", "Test pictures", &other);
    EXPECT_EQ(TPicture::FileFormatClass("xyz"), &other);
    // The registry is shared by all tests, so the extra format is taken out again.
    TPicture::UnregisterGraphicClass(&other);
    EXPECT_EQ(TPicture::FileFormatClass("xyz"), nullptr);
    EXPECT_EQ(TPicture::FileFormatClass("bmp"), &TBitmap::GraphicClassInfo);

    bool listed = false;
    for (const TFileFormat& f : TPicture::FileFormats())
        if (f.Extension == "PNG" && f.Description == "Portable Network Graphics") listed = true;
    EXPECT_TRUE(listed);
}

TEST_F(PictureTest, LoadsFilesByTheirExtension)
{
    REQUIRE_PNGSUITE();
    TPicture picture;
    picture.LoadFromFile(SuitePath("basn2c08.png"));
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TPNGObject");
    EXPECT_EQ(picture.Width(), 32);

    const auto folder = std::filesystem::temp_directory_path();
    // The upper-case extension shows that loading a file finds its class the same way
    // FileFormatClass does.
    const std::string jpegFile = (folder / "picture_test_placeholder.JPG").string();
    testpng::WriteFile(jpegFile, MakeJpeg(6, 5, false, Pattern));
    picture.LoadFromFile(jpegFile);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TJPEGImage");
    EXPECT_EQ(picture.Height(), 5);
    std::filesystem::remove(jpegFile);

    // No such file is needed: the extension is judged first, so the error is about the format and
    // not about opening the file. The picture keeps the JPEG it had.
    EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { picture.LoadFromFile("picture.xyz"); }),
              "Unknown picture file extension (.xyz)");
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TJPEGImage");
}

// --- the clipboard ---------------------------------------------------------------

class ClipboardTest : public LiveObjectsTest {
protected:
    // The clipboard holds on to its GDI bitmaps after a test ends, so it is emptied before the
    // base fixture's TearDown runs.
    void TearDown() override
    {
        Clipboard().Clear();
        LiveObjectsTest::TearDown();
    }
};

// Putting a handle on the clipboard passes ownership to it. The test deletes neither bitmap, and
// the live count shows that the clipboard does.
TEST_F(ClipboardTest, OwnsWhatIsPutOnIt)
{
    const int before = GdiLiveObjects().bitmaps;
    HBITMAP first = CreateCompatibleBitmap(nullptr, 1, 1);
    HBITMAP second = CreateCompatibleBitmap(nullptr, 1, 1);
    Clipboard().SetAsHandle(CF_BITMAP, ToGdiObject(first));
    EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));
    EXPECT_EQ(Clipboard().GetAsHandle(CF_BITMAP), ToGdiObject(first));
    // Replacing deletes what was there.
    Clipboard().SetAsHandle(CF_BITMAP, ToGdiObject(second));
    // Two bitmaps were created and one is left, so replacing deleted `first`. Its handle must not
    // be used from here on.
    EXPECT_EQ(GdiLiveObjects().bitmaps, before + 1);
    Clipboard().Clear();
    EXPECT_FALSE(Clipboard().HasFormat(CF_BITMAP));
    EXPECT_EQ(Clipboard().GetAsHandle(CF_BITMAP), nullptr);
    EXPECT_EQ(GdiLiveObjects().bitmaps, before);
}

// The pixel comes back through the clipboard's own CF_BITMAP copy. It sits off the diagonal, at
// (0, 1), so swapped axes would be noticed.
TEST_F(ClipboardTest, GraphicsGoOutAndComeBackAsBitmaps)
{
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    SetPixel(bitmap.Canvas()->Handle(), 0, 1, RGB(5, 6, 7));
    Clipboard().Assign(&bitmap);
    EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));

    TBitmap back;
    back.Assign(&Clipboard());
    EXPECT_EQ(GetPixel(back.Canvas()->Handle(), 0, 1), RGB(5, 6, 7));
}

}  // namespace
