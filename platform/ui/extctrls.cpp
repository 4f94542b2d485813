/*
 * Computes where a picture goes in its box, renders it off screen and reports when the user starts
 * to drag it out. A changed picture or layout flag merely schedules a repaint; the paint event
 * then renders the whole surface anew from the current flags, box size and graphic. The mouse
 * handlers share the press position, which is set between a left press and either its release or
 * the start of a drag.
 */
#include "platform/ui/extctrls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/forms.h"

// A 400 x 300 picture in a 200 x 200 box, proportional and centred, has the ratio 1.33, so it
// becomes 200 wide and 150 high and lies from 25 to 175 vertically.
TRect ImageDestRect(int w, int h, int W, int H, bool center, bool proportional, bool stretch)
{
    int width = w;
    int height = h;
    // The test for positive sizes also keeps the ratio from dividing by zero. With stretch and
    // proportional both set, a picture smaller than the box is scaled up to its edges as well.
    if (w > 0 && h > 0 && (stretch || (proportional && (w > W || h > H)))) {
        if (proportional) {
            const double ratio = static_cast<double>(w) / h;
            if (w > h) {
                width = W;
                height = static_cast<int>(W / ratio);
                // Fitting the longer side may still overflow the other way. For 400 x 300 in 200 x
                // 100 the first try is 200 x 150; 150 exceeds 100, so the height becomes 100 and
                // the width 133.
                if (height > H) {
                    height = H;
                    width = static_cast<int>(H * ratio);
                }
            } else {
                height = H;
                width = static_cast<int>(H * ratio);
                if (width > W) {
                    width = W;
                    height = static_cast<int>(W / ratio);
                }
            }
        } else {
            width = W;
            height = H;
        }
    }
    TRect rect = Rect(0, 0, width, height);
    if (center) {
        // Integer division truncates toward zero, as the offsets must.
        const int left = (W - width) / 2;
        const int top = (H - height) / 2;
        rect = Rect(left, top, left + width, top + height);
    }
    return rect;
}

TImage::TImage(QWidget* parent)
    : QWidget(parent), TControl(static_cast<QWidget&>(*this)), picture_(std::make_unique<TPicture>())
{
    picture_->OnChange = [this](TPicture*) {
        update();
        if (OnPictureChange) OnPictureChange(this);
    };
}

TImage::~TImage() = default;

void TImage::SetCenter(bool value)
{
    center_ = value;
    update();
}

void TImage::SetProportional(bool value)
{
    proportional_ = value;
    update();
}

void TImage::SetStretch(bool value)
{
    stretch_ = value;
    update();
}

TRect TImage::DestRect() const
{
    return ImageDestRect(picture_->Width(), picture_->Height(), width(), height(), center_, proportional_, stretch_);
}

QImage TImage::RenderSurface() const
{
    // The graphic draws through the graphics layer straight into the
    // QImage's pixels: its 32-bit rows are the layout of a surface context.
    QImage surface(size(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the background has to be filled in before any return
    // or drawing.
    surface.fill(palette().color(backgroundRole()));
    TGraphic* graphic = picture_->Graphic();
    // An empty box gives a null surface, which has no pixels to draw into.
    if (graphic == nullptr || graphic->Empty() || surface.isNull()) return surface;

    HDC screen = CreateCompatibleDC(nullptr);
    const int dpiX = GetDeviceCaps(screen, LOGPIXELSX);
    const int dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    DeleteDC(screen);
    HDC dc = CreateSurfaceDC(surface.bits(), surface.width(), surface.height(),
                             static_cast<int>(surface.bytesPerLine()), dpiX, dpiY);
    TCanvas canvas;
    canvas.SetHandle(dc);
    // The context is deleted whether or not drawing throws, and always while the surface whose
    // pixels it uses still exists.
    try {
        canvas.StretchDraw(DestRect(), graphic);
    } catch (...) {
        DeleteDC(dc);
        throw;
    }
    DeleteDC(dc);
    return surface;
}

void TImage::paintEvent(QPaintEvent*)
{
    CallEventHandler([this] {
        const QImage surface = RenderSurface();
        QPainter painter(this);
        painter.drawImage(0, 0, surface);
    });
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    // Without a recorded press nothing starts, for instance when the button went down elsewhere.
    if (pressedAt_ && (event->buttons() & Qt::LeftButton) != 0 &&
        (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        // One drag per press, however far the pointer goes on.
        pressedAt_.reset();
        CallEventHandler([this] {
            if (OnDragOut) OnDragOut(this);
        });
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) pressedAt_.reset();
    QWidget::mouseReleaseEvent(event);
}
