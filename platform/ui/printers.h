// The printer object over QPrinter. Its canvas draws a graphic into a surface
// at the printer's resolution, exactly as large as the drawn rectangle, and
// hands that to the page at one device pixel per printer dot.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <QImage>
#include <QPainter>
#include <QPrinter>

#include "platform/vcl/graphics.h"

VCL_DECLARE_EXCEPTION(EPrinter, Exception);

inline constexpr const char* SPrinting = "Printing in progress";
inline constexpr const char* SNotPrinting = "Printer is not currently printing";
inline constexpr const char* SCannotStartPrinting = "The printer cannot start the document";

class TPrinter;

class TPrinterCanvas : public TCanvas {
public:
    explicit TPrinterCanvas(TPrinter& printer) : printer_(printer) {}
    const char* ClassName() const override { return "TPrinterCanvas"; }

    // Draws the graphic scaled into the rectangle, in printer dots from the
    // top-left corner of the printable area. EPrinter when no document is open.
    void StretchDraw(const TRect& rect, TGraphic* graphic) override;
    // Draws the graphic at its own size with its top-left corner at (x, y).
    void Draw(int x, int y, TGraphic* graphic) override;

    // The largest surface drawn at once; a larger rectangle is drawn in bands
    // of whole rows, so no page-sized buffer is ever needed.
    static std::size_t MaxBandBytes;

private:
    TPrinter& printer_;
};

class TPrinter : public TObject {
public:
    TPrinter();
    ~TPrinter() override;
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;
    const char* ClassName() const override { return "TPrinter"; }

    // Starts a job under Title and opens its first page.
    void BeginDoc();
    // Ends the page and hands the job to the printing system.
    void EndDoc();
    bool Printing() const { return printing_; }

    // A device context that reports the printer's resolution (GetDeviceCaps).
    HDC Handle();
    TPrinterCanvas* Canvas() { return &canvas_; }
    // The printer in Qt's terms, as the print dialog and tests set it up.
    QPrinter& QtPrinter() { return printer_; }
    QPainter& Painter();

    std::string Title;

private:
    QPrinter printer_{QPrinter::HighResolution};
    QPainter painter_;
    TPrinterCanvas canvas_{*this};
    bool printing_ = false;
    QImage handleSurface_{1, 1, QImage::Format_RGB32};
    HDC handle_ = nullptr;
    int handleResolution_ = 0;
};

// The program's printer, made when first asked for.
TPrinter* Printer();
