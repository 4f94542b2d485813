// The window while it waits for the chart service, the keys for its buttons,
// copying the code as an image and dragging it out as a PNG file.
#include <functional>

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include "support/loopback_server.h"
#include "support/paint_counter.h"
#include "processes.h"
#include "window_fixture.h"

namespace {

// A PNG picture made by Qt with a different colour at nearly every pixel:
// what it decodes to with Qt's own reader is the reference for what the
// window shows.
std::string ColouredPng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 5 % 256, y * 9 % 256, (x * y) % 256));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// What a Generate click leaves behind, apart from the service's address.
struct Outcome {
    std::vector<std::string> log;
    std::string ready;
    std::string error;
    bool saveEnabled = false;
    bool printEnabled = false;
    std::string shownClass;
    int width = 0;
    int height = 0;
    std::int32_t count = 0;
    std::size_t boxes = 0;

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out)
{
    for (const std::string& line : o.log) *out << "[" << line << "] ";
    *out << "ready=" << o.ready << " error=" << o.error << " save=" << o.saveEnabled << " print=" << o.printEnabled
         << " shown=" << o.shownClass << " " << o.width << "x" << o.height << " count=" << o.count
         << " boxes=" << o.boxes;
}

class InteractionTest : public WindowTest {
protected:
    // Shown and active, as a user has it: keys go to the window then.
    TfrmMain& ShownWindow()
    {
        WriteFile("ReadMe.txt", "Help.\n");
        TfrmMain& w = Window();
        w.show();
        QApplication::setActiveWindow(&w);
        w.textText->setFocus();
        QApplication::processEvents();
        return w;
    }

    Outcome Snapshot(const std::string& url)
    {
        TfrmMain& w = Window();
        Outcome outcome;
        outcome.log = LogLines();
        if (!outcome.log.empty() && outcome.log[0] == "URL to post to: " + url) outcome.log[0] = "URL to post to: *";
        outcome.ready = w.Label_redy->Caption();
        outcome.error = w.Label_error->Caption();
        outcome.saveEnabled = w.btnSave->isEnabled();
        outcome.printEnabled = w.btnPrint->isEnabled();
        outcome.shownClass = ShownClass();
        outcome.width = w.imgQR->Picture()->Width();
        outcome.height = w.imgQR->Picture()->Height();
        outcome.count = Window().GeneratedCount;
        outcome.boxes = host.boxes.size();
        return outcome;
    }
};

TEST_F(InteractionTest, WhileALateAnswerIsAwaitedTheWindowPaintsDropsInputAndEndsAsIfItCameAtOnce)
{
    const std::string answer = HttpAnswer("200 OK", "image/png", PngBytes(120, 90));

    // The immediate answer, for comparison.
    Outcome immediate;
    {
        TfrmMain& w = ShownWindow();
        LoopbackServer server(answer);
        PointAt(server.Url());
        Type("wait for me");
        w.btnGenerate->click();
        server.Request();
        immediate = Snapshot(server.Url());
    }
    ASSERT_EQ(immediate.count, 1);
    form.reset();

    TfrmMain& w = ShownWindow();
    LoopbackServer late(answer, LoopbackServer::Then::Late, 2000);
    PointAt(late.Url());
    Type("wait for me");
    PaintCounter counter;
    w.imgQR->installEventFilter(&counter);
    int ticks = 0;
    bool busyCursor = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // A timer keeps asking for a repaint; a click on Clear and typed
        // keys come in the middle of the wait.
        w.imgQR->update();
        if (++ticks == 5) {
            busyCursor = QApplication::overrideCursor() != nullptr &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            QTest::mouseClick(w.btnReset, Qt::LeftButton);
            QTest::keyClicks(w.textText, QStringLiteral("more"));
        }
    });
    tick.start(50);
    w.btnGenerate->click();
    tick.stop();
    late.Request();
    w.imgQR->removeEventFilter(&counter);

    EXPECT_GE(ticks, 5);
    EXPECT_GE(counter.paints, 3);
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w.textText->Text(), "wait for me");
    EXPECT_EQ(Snapshot(late.Url()), immediate);

    // The same click after the wait does clear.
    QTest::mouseClick(w.btnReset, Qt::LeftButton);
    EXPECT_EQ(w.textText->Text(), "");
    EXPECT_EQ(ShownClass(), "TJPEGImage");
}

TEST_F(InteractionTest, KeysPressTheirButtonsOnlyWhileTheButtonIsEnabled)
{
    TfrmMain& w = ShownWindow();
    LoopbackServer first(HttpAnswer("200 OK", "image/png", PngBytes(40, 40)));
    PointAt(first.Url());

    // Plain Enter breaks the line and sends nothing.
    Type("abc");
    w.textText->moveCursor(QTextCursor::End);
    QTest::keyClick(w.textText, Qt::Key_Return);
    EXPECT_EQ(w.textText->Text(), "abc\r\n");
    EXPECT_EQ(LogLines().size(), 0u);

    // Save and Print are disabled at start: their keys do nothing.
    QTest::keyClick(w.textText, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(w.textText, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(host.proposedNames.empty());
    EXPECT_EQ(host.printDialogs, 0);

    // Ctrl+Enter generates, through the same handler as the click.
    Type("abc");
    QTest::keyClick(w.textText, Qt::Key_Return, Qt::ControlModifier);
    first.Request();
    EXPECT_EQ(Window().GeneratedCount, 1);
    EXPECT_EQ(w.textText->Text(), "abc");
    EXPECT_EQ(LogLines().size(), 4u);
    LoopbackServer second(HttpAnswer("200 OK", "image/png", PngBytes(40, 40)));
    PointAt(second.Url());
    QTest::keyClick(w.textText, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    second.Request();
    EXPECT_EQ(Window().GeneratedCount, 2);

    // Now Save and Print are enabled.
    QTest::keyClick(w.textText, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(host.proposedNames, (std::vector<std::string>{"QR2.png"}));
    QTest::keyClick(w.textText, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(host.printDialogs, 1);

    // F1 shows the help, which disables Generate: Ctrl+Enter then does nothing.
    QTest::keyClick(w.textText, Qt::Key_F1);
    EXPECT_FALSE(w.btnGenerate->isEnabled());
    EXPECT_EQ((*w.textText->Lines())[0], "Help.");
    const std::size_t lines = LogLines().size();
    QTest::keyClick(w.textText, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(LogLines().size(), lines);
    EXPECT_EQ(Window().GeneratedCount, 2);
    EXPECT_TRUE(host.boxes.empty());

    // The buttons name their keys, in Bulgarian.
    EXPECT_EQ(w.btnGenerate->toolTip().toStdString(), "Генерира QR кода (Ctrl+Enter)");
    EXPECT_EQ(w.btnSave->toolTip().toStdString(), "Записва кода като PNG файл (Ctrl+S)");
    EXPECT_EQ(w.btnPrint->toolTip().toStdString(), "Отпечатва кода (Ctrl+P)");
    EXPECT_EQ(w.btnHelp->toolTip().toStdString(), "Как се четат QR кодове (F1)");
}

TEST_F(InteractionTest, CopyPutsTheShownPictureOnTheClipboardAndIsDisabledOnThePlaceholder)
{
    TfrmMain& w = ShownWindow();
    // The picture's menu: one entry, copy, in Bulgarian.
    ASSERT_EQ(w.imgQR->actions().size(), 1);
    EXPECT_EQ(w.imgQR->actions()[0], w.actCopyPicture);
    EXPECT_EQ(w.actCopyPicture->text().toStdString(), "Копирай изображението");
    EXPECT_EQ(w.imgQR->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(w.actCopyPicture->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));

    // On the placeholder copy is disabled, and its key leaves the clipboard alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_FALSE(w.actCopyPicture->isEnabled());
    QTest::keyClick(w.textText, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    const std::string png = ColouredPng(37, 23);
    LoopbackServer server(HttpAnswer("200 OK", "image/png", png));
    PointAt(server.Url());
    Type("colours");
    w.btnGenerate->click();
    server.Request();
    ASSERT_EQ(Window().GeneratedCount, 1);
    EXPECT_TRUE(w.actCopyPicture->isEnabled());

    const QImage reference =
        QImage::fromData(QByteArray::fromStdString(png), "PNG").convertToFormat(QImage::Format_RGB32);
    // By the menu entry and by its key.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"menu", [&] { w.actCopyPicture->trigger(); }},
        {"key", [&] { QTest::keyClick(w.textText, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier); }},
    };
    for (const auto& [how, copy] : ways) {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        copy();
        const QImage pasted = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(pasted, reference) << how;
    }
    // Ctrl+C in the text still copies only text.
    w.textText->selectAll();
    QTest::keyClick(w.textText, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("colours"));

    // Clear brings the placeholder back, and copy is disabled again.
    w.btnReset->click();
    EXPECT_FALSE(w.actCopyPicture->isEnabled());
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(InteractionTest, DraggingTheCodeOutCarriesAPngFileNamedAsSaveWouldAndTheImage)
{
    TfrmMain& w = ShownWindow();
    EXPECT_EQ(w.PictureDragData(), nullptr);  // nothing to drag from the placeholder

    // Through the built-in chart service, twice: the name follows the count.
    for (const char* text : {"first", "Плъзни ме: https://example.org/?a=1&b=2"}) {
        Type(text);
        w.btnGenerate->click();
    }
    ASSERT_EQ(Window().GeneratedCount, 2);
    std::unique_ptr<QMimeData> data(w.PictureDragData());
    ASSERT_NE(data, nullptr);

    ASSERT_EQ(data->urls().size(), 1);
    const QString file = data->urls()[0].toLocalFile();
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("QR2.png"));
    EXPECT_EQ(ReadQrCode(file.toStdString()), "Плъзни ме: https://example.org/?a=1&b=2");

    const QByteArray bytes = data->data(QStringLiteral("image/png"));
    TPNGObject png;
    TReadOnlyMemoryStream stream(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    png.LoadFromStream(stream);
    EXPECT_EQ(png.Width(), 400);
    EXPECT_EQ(png.Height(), 400);
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytes);

    ASSERT_TRUE(data->hasImage());
    EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).size(), QSize(400, 400));

    // The dragged files go with the window.
    data.reset();
    form.reset();
    EXPECT_FALSE(QFileInfo::exists(file));
}

}  // namespace
