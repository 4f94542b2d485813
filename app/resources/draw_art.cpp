// Draws the window's pictures: the 250 x 250 placeholder (two hands holding a
// phone that shows a QR code) as a colour JPEG, and the 128 x 128 program
// icon as a 24-bit PNG. The results are kept in this folder; run this
// program ("ninja app-art") only to draw them anew.
//
//   draw_art OUTPUT_FOLDER
#include <cmath>
#include <cstdio>
#include <memory>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <qrencode.h>

namespace {

// The modules of a real QR code, so a reader pointed at the placeholder finds
// something to read.
struct QrSymbol {
    int width = 0;
    std::unique_ptr<QRcode, void (*)(QRcode*)> code{nullptr, QRcode_free};
    bool dark(int x, int y) const { return (code->data[y * width + x] & 1) != 0; }
};

QrSymbol EncodeSymbol(const char* text)
{
    QrSymbol symbol;
    symbol.code.reset(QRcode_encodeString(text, 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (symbol.code) symbol.width = symbol.code->width;
    return symbol;
}

void DrawSymbol(QPainter& painter, const QrSymbol& symbol, const QRectF& area, const QColor& ink)
{
    const double module = area.width() / (symbol.width + 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    for (int y = 0; y < symbol.width; ++y) {
        for (int x = 0; x < symbol.width; ++x) {
            if (!symbol.dark(x, y)) continue;
            painter.drawRect(QRectF(area.left() + (x + 1) * module, area.top() + (y + 1) * module, module + 0.02,
                                    module + 0.02));
        }
    }
}

// A hand seen from the front: palm, four fingers behind the phone's edge and
// a thumb over it. mirror flips it for the other side.
void DrawHand(QPainter& painter, bool mirror)
{
    painter.save();
    if (mirror) {
        painter.translate(250, 0);
        painter.scale(-1, 1);
    }
    const QColor skin(231, 182, 146);
    const QColor shade(198, 142, 108);

    QLinearGradient palmLight(20, 180, 110, 250);
    palmLight.setColorAt(0, skin);
    palmLight.setColorAt(1, shade);
    painter.setPen(QPen(shade.darker(115), 1.2));
    painter.setBrush(palmLight);

    // Wrist and palm coming in from the lower corner.
    QPainterPath palm;
    palm.moveTo(-10, 250);
    palm.cubicTo(10, 215, 30, 190, 62, 176);
    palm.cubicTo(80, 170, 92, 182, 90, 200);
    palm.cubicTo(88, 222, 70, 240, 55, 250);
    palm.closeSubpath();
    painter.drawPath(palm);

    // Fingers curled round the phone's left edge.
    for (int i = 0; i < 3; ++i) {
        const double top = 112 + i * 22;
        painter.drawRoundedRect(QRectF(54, top, 24, 18), 9, 9);
    }

    // The thumb resting on the screen's edge.
    QPainterPath thumb;
    thumb.moveTo(58, 190);
    thumb.cubicTo(62, 170, 72, 150, 86, 140);
    thumb.cubicTo(94, 134, 102, 140, 98, 150);
    thumb.cubicTo(92, 166, 84, 184, 76, 198);
    thumb.closeSubpath();
    painter.drawPath(thumb);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(244, 214, 196));
    painter.drawEllipse(QRectF(86, 139, 9, 7));  // the nail
    painter.restore();
}

QImage DrawPlaceholder()
{
    QImage image(250, 250, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // A soft, out-of-focus room behind.
    QLinearGradient room(0, 0, 250, 250);
    room.setColorAt(0, QColor(188, 214, 232));
    room.setColorAt(1, QColor(96, 134, 168));
    painter.fillRect(image.rect(), room);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 9; ++i) {
        QRadialGradient light(QPointF(30 + 27 * i, 40 + 23 * ((i * 5) % 7)), 28);
        light.setColorAt(0, QColor(255, 255, 240, 90));
        light.setColorAt(1, QColor(255, 255, 240, 0));
        painter.setBrush(light);
        painter.drawEllipse(QPointF(30 + 27 * i, 40 + 23 * ((i * 5) % 7)), 28, 28);
    }

    DrawHand(painter, false);

    // The phone.
    const QRectF body(70, 30, 110, 200);
    QLinearGradient metal(body.topLeft(), body.bottomRight());
    metal.setColorAt(0, QColor(70, 74, 82));
    metal.setColorAt(1, QColor(28, 30, 34));
    painter.setPen(QPen(QColor(16, 16, 18), 1.5));
    painter.setBrush(metal);
    painter.drawRoundedRect(body, 16, 16);
    const QRectF screen(78, 48, 94, 164);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(246, 248, 250));
    painter.drawRoundedRect(screen, 4, 4);
    painter.setBrush(QColor(50, 52, 58));
    painter.drawRoundedRect(QRectF(110, 37, 30, 4), 2, 2);  // the earpiece

    // A reader app: a title bar, the code in its frame, a button below.
    painter.setBrush(QColor(33, 150, 243));
    painter.drawRect(QRectF(screen.left(), screen.top(), screen.width(), 16));
    const QrSymbol symbol = EncodeSymbol("QR code generator");
    const QRectF codeArea(screen.left() + 7, screen.top() + 30, screen.width() - 14, screen.width() - 14);
    painter.setBrush(Qt::white);
    painter.drawRect(codeArea);
    if (symbol.width > 0) DrawSymbol(painter, symbol, codeArea, QColor(20, 20, 24));
    painter.setPen(QPen(QColor(76, 175, 80), 2));
    painter.setBrush(Qt::NoBrush);
    const double corner = 12;
    const QRectF frame = codeArea.adjusted(-3, -3, 3, 3);
    for (const QPointF& at : {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()}) {
        const double dx = at.x() < frame.center().x() ? corner : -corner;
        const double dy = at.y() < frame.center().y() ? corner : -corner;
        painter.drawLine(at, at + QPointF(dx, 0));
        painter.drawLine(at, at + QPointF(0, dy));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(76, 175, 80));
    painter.drawRoundedRect(QRectF(screen.left() + 22, screen.bottom() - 26, screen.width() - 44, 14), 7, 7);

    DrawHand(painter, true);
    painter.end();
    return image;
}

QImage DrawIcon()
{
    QImage image(128, 128, QImage::Format_RGB888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 128);
    back.setColorAt(0, QColor(33, 150, 243));
    back.setColorAt(1, QColor(13, 71, 161));
    painter.fillRect(image.rect(), back);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(14, 14, 100, 100), 10, 10);

    const QrSymbol symbol = EncodeSymbol("QR");
    if (symbol.width > 0) DrawSymbol(painter, symbol, QRectF(18, 18, 92, 92), QColor(13, 40, 90));
    painter.end();
    return image;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: draw_art OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool placeholder = DrawPlaceholder().save(folder + QStringLiteral("/placeholder.jpg"), "JPEG", 90);
    const bool icon = DrawIcon().save(folder + QStringLiteral("/icon.png"), "PNG");
    if (!placeholder || !icon) {
        std::fputs("draw_art: the pictures could not be written\n", stderr);
        return 1;
    }
    return 0;
}
