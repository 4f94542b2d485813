// The picture framework's clipboard handed on to the system clipboard.
#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "platform/ui/clipboard.h"
#include "platform/vcl/clipbrd.h"
#include "png/picture/pngimage.h"

namespace {

// An RGB picture with a different colour at every pixel, of an odd size so
// that rows have padding.
std::unique_ptr<TPNGObject> ColouredPicture(int width, int height)
{
    auto png = std::make_unique<TPNGObject>();
    png->CreateBlank(2, 8, width, height);
    for (int y = 0; y < height; ++y) {
        // Red rises by 7 a column and green by 11 a row, so at 37 by 23 neither wraps: the last
        // pixel gets 252, 242, 174. A shifted, flipped or channel-swapped copy therefore shows up.
        for (int x = 0; x < width; ++x) png->WritePixel(x, y, RGB(x * 7 % 256, y * 11 % 256, (x + y) * 3 % 256));
    }
    return png;
}

TEST(SystemClipboard, GetsTheProcessClipboardsBitmapPixelForPixel)
{
    Clipboard().Clear();
    // Text put there first shows that a refused publish leaves the system clipboard as it was.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_TRUE(ClipboardBitmapImage().isNull());
    EXPECT_FALSE(PublishClipboardBitmap());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    const auto png = ColouredPicture(37, 23);
    Clipboard().Assign(png.get());
    ASSERT_TRUE(PublishClipboardBitmap());
    // Conversion to one known format lets the loop read colours alike, whatever format the
    // clipboard hands back.
    const QImage pasted = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    // Fatal on a mismatch, since the loop below reads pixels by these dimensions.
    ASSERT_EQ(pasted.size(), QSize(37, 23));
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            const TColor expected = png->ReadPixel(x, y);
            const QRgb got = pasted.pixel(x, y);
            ASSERT_EQ(qRed(got), GetRValue(expected)) << x << "," << y;
            ASSERT_EQ(qGreen(got), GetGValue(expected)) << x << "," << y;
            ASSERT_EQ(qBlue(got), GetBValue(expected)) << x << "," << y;
        }
    }
    // Emptied again so that later tests in this process don't find the picture.
    Clipboard().Clear();
}

}  // namespace
