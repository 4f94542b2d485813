#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/vcl/clipbrd.h"

QImage ClipboardBitmapImage()
{
    if (!Clipboard().HasFormat(CF_BITMAP)) return {};
    TBitmap bitmap;
    bitmap.Assign(&Clipboard());
    if (bitmap.Empty()) return {};

    // The bitmap draws itself through the graphics layer straight into the
    // image's pixels, whose 32-bit rows are the layout of a surface context.
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    if (image.isNull()) return {};
    image.fill(Qt::white);
    HDC dc = CreateSurfaceDC(image.bits(), image.width(), image.height(), static_cast<int>(image.bytesPerLine()),
                             96, 96);
    TCanvas canvas;
    canvas.SetHandle(dc);
    try {
        canvas.Draw(0, 0, &bitmap);
    } catch (...) {
        DeleteDC(dc);
        throw;
    }
    DeleteDC(dc);
    return image;
}

bool PublishClipboardBitmap()
{
    const QImage image = ClipboardBitmapImage();
    if (image.isNull()) return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
}
