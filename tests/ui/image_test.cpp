/*
 * Checks where an image box places its picture, first as plain arithmetic through ImageDestRect,
 * then in the pixels the widget really paints. The painting tests use a picture with coloured
 * zones, grab the box into an image and measure where each colour landed, so the same rectangles
 * are confirmed from both sides. The remaining tests cover the empty box, the change of picture
 * with its notification, and the drag-out event, driven by mouse events sent straight to the
 * widget.
 */
#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "platform/ui/extctrls.h"
#include "png/picture/pngimage.h"

namespace {

// One placement: the picture's size (w, h), the box's size (W, H), the three switches and the
// resulting rectangle. The rectangle is given by its edges, left, top, right, bottom, not by width
// and height.
struct DestCase {
    const char* name;
    int w, h, W, H;
    bool center, proportional, stretch;
    TRect expected;
};

TEST(ImageDisplayRule, PlacesThePictureByCentreProportionalAndStretch)
{
    // Sizes and margins are cut to whole pixels. 300 x 700 in a 250 box becomes 250 high and 250 *
    // 300 / 700 = 107 wide; the spare 143 halves to 71, so it spans 71 to 178. For 300 x 200 in
    // 100 x 50, full width would need a height of 66, so height rules instead: 75 x 50, starting
    // at 12. A centred 401 in 250 starts at -151 / 2 = -75, where rounding down would give -76.
    const DestCase cases[] = {
        {"400 square shrinks to the box", 400, 400, 250, 250, true, true, false, Rect(0, 0, 250, 250)},
        {"200 square centred at its size", 200, 200, 250, 250, true, true, false, Rect(25, 25, 225, 225)},
        {"the placeholder fills the box", 250, 250, 250, 250, true, true, false, Rect(0, 0, 250, 250)},
        {"an odd margin halves down", 201, 199, 250, 250, true, true, false, Rect(24, 25, 225, 224)},
        {"wide: width W, height W / r", 500, 300, 250, 250, true, true, false, Rect(0, 50, 250, 200)},
        {"tall: height H, width H * r truncated", 300, 700, 250, 250, true, true, false, Rect(71, 0, 178, 250)},
        {"tall truncation 83.25", 333, 1000, 250, 250, true, true, false, Rect(83, 0, 166, 250)},
        {"wide truncation 83.33", 1000, 333, 250, 250, true, true, false, Rect(0, 83, 250, 166)},
        {"a line shrinks to no height", 1000, 3, 250, 250, true, true, false, Rect(0, 125, 250, 125)},
        {"wide in a flat box: height first exceeds", 300, 200, 100, 50, true, true, false, Rect(12, 0, 87, 50)},
        {"tall in a narrow box: width first exceeds", 200, 300, 50, 100, true, true, false, Rect(0, 12, 50, 87)},
        {"only one side too large", 260, 100, 250, 250, true, true, false, Rect(0, 77, 250, 173)},
        {"never enlarged", 40, 20, 250, 250, false, true, false, Rect(0, 0, 40, 20)},
        {"without Center at the top-left", 500, 300, 250, 250, false, true, false, Rect(0, 0, 250, 150)},
        {"without Proportional at its size", 400, 400, 250, 250, false, false, false, Rect(0, 0, 400, 400)},
        {"centred larger picture: offsets toward zero", 401, 401, 250, 250, true, false, false,
         Rect(-75, -75, 326, 326)},
        {"Stretch fills the box", 40, 20, 250, 250, false, false, true, Rect(0, 0, 250, 250)},
        {"Stretch with Proportional enlarges", 40, 20, 250, 250, true, true, true, Rect(0, 62, 250, 187)},
        {"the hidden copy box", 250, 250, 40, 40, false, true, false, Rect(0, 0, 40, 40)},
    };
    for (const DestCase& c : cases) {
        EXPECT_EQ(ImageDestRect(c.w, c.h, c.W, c.H, c.center, c.proportional, c.stretch), c.expected) << c.name;
    }
}

// An RGB picture whose left half is blue and right half red, top row green,
// so the painted result shows where and how large it was drawn.
std::unique_ptr<TPNGObject> MarkedPicture(int width, int height)
{
    auto png = std::make_unique<TPNGObject>();
    png->CreateBlank(2, 8, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Green is tested first, so the top row has neither blue nor red; in an odd width the
            // middle column is red.
            png->WritePixel(x, y, y == 0 ? clLime : (x < width / 2 ? clBlue : clRed));
        }
    }
    return png;
}

// The smallest rectangle holding every pixel of exactly this colour, alpha ignored. Blended pixels
// don't count, and a colour that is absent gives a null rectangle, which adds nothing when united
// with others.
QRect Bounds(const QImage& painted, QRgb colour)
{
    QRect bounds;
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            if ((painted.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// A picture size and the rectangle it should cover in a 250 x 250 box. QRect takes width and
// height, so the tall case's edges 71 and 178 above become 71 and 107 here.
struct PaintCase {
    const char* name;
    int w, h;
    QRect drawn;  // left, top, width, height in the box
};

TEST(ImageBox, PaintsThePictureWhereTheDisplayRuleSays)
{
    const PaintCase cases[] = {
        {"400 square", 400, 400, QRect(0, 0, 250, 250)},
        {"200 square", 200, 200, QRect(25, 25, 200, 200)},
        {"wide", 500, 300, QRect(0, 50, 250, 150)},
        {"tall", 300, 700, QRect(71, 0, 107, 250)},
    };
    for (const PaintCase& c : cases) {
        TImage box(nullptr);
        box.setGeometry(0, 0, 250, 250);
        box.SetCenter(true);
        box.SetProportional(true);
        const auto picture = MarkedPicture(c.w, c.h);
        box.Picture()->Assign(picture.get());

        // Grabbing renders the widget without showing it on screen. The size check that follows
        // ensures one image pixel per box unit, which the coordinates below rely on.
        const QImage painted = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(painted.size(), QSize(250, 250));
        const QRect blue = Bounds(painted, qRgb(0, 0, 255));
        const QRect red = Bounds(painted, qRgb(255, 0, 0));
        const QRect green = Bounds(painted, qRgb(0, 255, 0));
        // The three zones together make up the whole picture, so their union is the area it was
        // drawn in.
        EXPECT_EQ(blue | red | green, c.drawn) << c.name;
        // The top source row is one destination row at most when shrinking,
        // or a band of rows when drawn at its size.
        EXPECT_EQ(green.top(), c.drawn.top()) << c.name;
        // Blue at the left edge and red at the right also rule out a mirrored picture.
        EXPECT_EQ(blue.left(), c.drawn.left()) << c.name;
        EXPECT_EQ(red.right(), c.drawn.right()) << c.name;
        // Outside the drawn rectangle the window's background shows.
        const QColor background = box.palette().color(box.backgroundRole());
        // Only a case with a side margin leaves the middle of the left edge uncovered; the wide
        // case starts at 0 and is skipped here.
        if (c.drawn.left() > 0) {
            EXPECT_EQ(painted.pixelColor(0, 125), background) << c.name;
        }
        if (c.drawn.top() > 0) {
            EXPECT_EQ(painted.pixelColor(125, 0), background) << c.name;
        }
    }
}

TEST(ImageBox, AnEmptyPictureLeavesTheBackground)
{
    TImage box(nullptr);
    box.setGeometry(0, 0, 40, 30);
    const QImage painted = box.grab().toImage();
    const QColor background = box.palette().color(box.backgroundRole());
    EXPECT_EQ(painted.pixelColor(0, 0), background);
    EXPECT_EQ(painted.pixelColor(39, 29), background);
    // With no picture the destination collapses to an empty rectangle at the origin, even though
    // the box itself is 40 x 30.
    EXPECT_EQ(box.DestRect(), Rect(0, 0, 0, 0));
}

TEST(ImageBox, RepaintsWhenThePictureChanges)
{
    TImage box(nullptr);
    box.setGeometry(0, 0, 20, 20);
    const auto first = MarkedPicture(20, 20);
    box.Picture()->Assign(first.get());
    // Column 0, row 10 lies in the blue half and below the green top row.
    EXPECT_EQ(box.grab().toImage().pixelColor(0, 10), QColor(0, 0, 255));
    // Assigning null empties the picture, so the same pixel must go back to the background.
    box.Picture()->Assign(nullptr);
    EXPECT_EQ(box.grab().toImage().pixelColor(0, 10), box.palette().color(box.backgroundRole()));
}

// A mouse event as the window system delivers it to the box.
void SendMouse(QWidget& box, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    // A move carries no button of its own, only those held, so callers pass the two separately.
    // sendEvent returns after the handler has run, so counts can be checked at once.
    QMouseEvent event(type, QPointF(at), QPointF(box.mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&box, &event);
}

TEST(ImageBox, StartsADragOutOncePerPressBeyondTheDragDistance)
{
    TImage box(nullptr);
    box.resize(250, 250);
    int drags = 0;
    box.OnDragOut = [&](TObject* sender) {
        EXPECT_EQ(sender, &box);
        ++drags;
    };
    // One more than the platform's threshold, so the move counts whether the box compares with >
    // or >=.
    const int far = QApplication::startDragDistance() + 1;
    const QPoint start(100, 100);

    // A move without the button down, or a small one with it, is no drag.
    SendMouse(box, QEvent::MouseMove, start + QPoint(far, 0), Qt::NoButton, Qt::NoButton);
    SendMouse(box, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    SendMouse(box, QEvent::MouseMove, start + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(drags, 0);
    // Far enough: one drag, however far the pointer goes on.
    SendMouse(box, QEvent::MouseMove, start + QPoint(far, 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(box, QEvent::MouseMove, start + QPoint(far * 3, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(drags, 1);
    // The release ends the left press, so the right-button part starts from a clean state.
    SendMouse(box, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    // The right button drags nothing.
    SendMouse(box, QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
    // Well past the distance, so only the choice of button can keep the count at 1.
    SendMouse(box, QEvent::MouseMove, start + QPoint(0, far), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(drags, 1);
}

TEST(ImageBox, TellsWhenItsPictureChanges)
{
    TImage box(nullptr);
    int changes = 0;
    box.OnPictureChange = [&](TObject*) { ++changes; };
    const auto png = MarkedPicture(20, 10);
    box.Picture()->Assign(png.get());
    // Exactly one call per Assign: a second notification for the same change would fail here, and
    // clearing the picture below counts as a change too.
    EXPECT_EQ(changes, 1);
    box.Picture()->Assign(nullptr);
    EXPECT_EQ(changes, 2);
}

}  // namespace
