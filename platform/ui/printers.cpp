#include "platform/ui/printers.h"

#include <algorithm>
#include <cstdint>

#include <QCoreApplication>

std::size_t TPrinterCanvas::MaxBandBytes = std::size_t{64} << 20;

namespace {

// The surface as a page image: the fourth byte of each pixel, which the
// graphics layer leaves unused, made opaque. grey tells whether every pixel
// is black, white or a grey between.
QImage PageImage(const QImage& surface, bool& grey)
{
    grey = true;
    QImage page(surface.size(), QImage::Format_RGB32);
    for (int y = 0; y < surface.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(surface.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = 0; x < surface.width(); ++x) {
            const QRgb pixel = from[x] | 0xFF000000u;
            if (qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)) grey = false;
            to[x] = pixel;
        }
    }
    return page;
}

}  // namespace

// --- TPrinterCanvas ------------------------------------------------------------

void TPrinterCanvas::StretchDraw(const TRect& rect, TGraphic* graphic)
{
    QPainter& painter = printer_.Painter();
    if (graphic == nullptr || graphic->Empty()) return;
    const int width = rect.Width();
    const int height = rect.Height();
    if (width <= 0 || height <= 0) return;

    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const int bandRows = static_cast<int>(std::clamp<std::size_t>(MaxBandBytes / rowBytes, 1, height));
    HDC printerDC = printer_.Handle();
    const int dpiX = GetDeviceCaps(printerDC, LOGPIXELSX);
    const int dpiY = GetDeviceCaps(printerDC, LOGPIXELSY);

    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        QImage surface(width, rows, QImage::Format_RGB32);
        if (surface.isNull()) throw EOutOfMemory(SOutOfMemory);
        surface.fill(Qt::white);  // the paper
        HDC dc = CreateSurfaceDC(surface.bits(), width, rows, static_cast<int>(surface.bytesPerLine()), dpiX, dpiY);
        TCanvas band;
        band.SetHandle(dc);
        try {
            // The band is a window onto the whole rectangle, moved up by the
            // rows drawn before; the device context clips the rest.
            graphic->Draw(&band, Rect(0, -top, width, height - top));
        } catch (...) {
            DeleteDC(dc);
            throw;
        }
        DeleteDC(dc);
        bool grey = false;
        const QImage page = PageImage(surface, grey);
        // A page description may compress images as JPEG, which blurs the
        // edges of a QR code; black-and-white and grey drawings stay exact.
        painter.setRenderHint(QPainter::LosslessImageRendering, grey);
        painter.drawImage(QPoint(rect.Left, rect.Top + top), page);
    }
}

void TPrinterCanvas::Draw(int x, int y, TGraphic* graphic)
{
    if (graphic == nullptr || graphic->Empty()) return;
    StretchDraw(Rect(x, y, x + graphic->Width(), y + graphic->Height()), graphic);
}

// --- TPrinter ------------------------------------------------------------------

TPrinter::TPrinter() = default;

TPrinter::~TPrinter()
{
    if (printing_) painter_.end();
    if (handle_ != nullptr) DeleteDC(handle_);
}

void TPrinter::BeginDoc()
{
    if (printing_) throw EPrinter(SPrinting);
    printer_.setDocName(QString::fromStdString(Title));
    if (!painter_.begin(&printer_)) throw EPrinter(SCannotStartPrinting);
    printing_ = true;
}

void TPrinter::EndDoc()
{
    if (!printing_) throw EPrinter(SNotPrinting);
    printing_ = false;
    painter_.end();
}

QPainter& TPrinter::Painter()
{
    if (!printing_) throw EPrinter(SNotPrinting);
    return painter_;
}

HDC TPrinter::Handle()
{
    // The printer's resolution changes with the printer chosen, so the
    // context follows it.
    const int resolution = printer_.resolution();
    if (handle_ == nullptr || resolution != handleResolution_) {
        if (handle_ != nullptr) DeleteDC(handle_);
        handle_ = CreateSurfaceDC(handleSurface_.bits(), 1, 1, static_cast<int>(handleSurface_.bytesPerLine()),
                                  resolution, resolution);
        handleResolution_ = resolution;
    }
    return handle_;
}

namespace {

TPrinter* programPrinter = nullptr;

}  // namespace

TPrinter* Printer()
{
    if (programPrinter == nullptr) {
        programPrinter = new TPrinter();
        // A printer outliving the toolkit could not be torn down, so it goes
        // when the toolkit ends.
        qAddPostRoutine([] {
            delete programPrinter;
            programPrinter = nullptr;
        });
    }
    return programPrinter;
}
