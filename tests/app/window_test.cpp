// The window as it starts, and its help, clear, size-field, link and exit handlers.
#include <QFontMetrics>
#include <QTest>

#include "window_fixture.h"
#include "platform/ui/controls.h"

namespace {

// One row of the expected layout, kept as data so that several tests can walk the same controls.
// The name is there just to label a failure. The pointer is borrowed from the window, so a table
// of rows must not outlive it.
struct ControlPlace {
    const char* name;
    QWidget* control;
    QRect bounds;  // an empty size: sized to its text
};

// Rectangles are x, y, width and height, so QRect(296, 184, 105, 25) covers x 296 to 400. The
// table is built anew from the window passed in, since the pointers belong to that one window.
// Memo_QR (y 88 to 176) lies over part of textText (y 32 to 177), which works because Memo_QR is
// hidden when the window starts.
std::vector<ControlPlace> Places(TfrmMain& w)
{
    return {
        {"imgQR", w.imgQR, QRect(408, 16, 250, 250)},       {"Label1", w.Label1, QRect(8, 184, 0, 0)},
        {"Label2", w.Label2, QRect(64, 184, 0, 0)},         {"Label3", w.Label3, QRect(8, 14, 0, 0)},
        {"Label4", w.Label4, QRect(8, 249, 0, 0)},          {"Label_error", w.Label_error, QRect(185, 214, 0, 0)},
        {"imgPicture", w.imgPicture, QRect(392, 0, 40, 40)}, {"Label_redy", w.Label_redy, QRect(490, 280, 0, 0)},
        {"Label5", w.Label5, QRect(8, 264, 0, 0)},          {"Label6", w.Label6, QRect(504, 336, 0, 0)},
        {"textText", w.textText, QRect(8, 32, 392, 146)},   {"btnGenerate", w.btnGenerate, QRect(296, 184, 105, 25)},
        {"btnSave", w.btnSave, QRect(176, 184, 105, 25)},   {"editWidth", w.editWidth, QRect(8, 200, 50, 22)},
        {"editHeight", w.editHeight, QRect(64, 200, 50, 22)}, {"btnPrint", w.btnPrint, QRect(296, 240, 105, 25)},
        {"btnReset", w.btnReset, QRect(176, 240, 105, 25)},  {"btnHelp", w.btnHelp, QRect(296, 5, 105, 25)},
        {"Memo_QR", w.Memo_QR, QRect(8, 88, 641, 89)},       {"statusMemo", w.statusMemo, QRect(8, 280, 393, 75)},
        {"btnClose", w.btnClose, QRect(490, 304, 105, 25)},
    };
}

TEST_F(WindowTest, FormIsAFixedCentredDialogWindowWithItsCaptionFontAndIcon)
{
    TfrmMain& w = Window();
    EXPECT_EQ(w.Caption(), "QR Code generator | Генератор на QR код");
    EXPECT_EQ(w.size(), QSize(671, 359));
    // Equal minimum and maximum sizes are what stops the user from resizing the window.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    // The mask joins both hints, so this passes when neither bit is set.
    EXPECT_FALSE(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(w.palette().color(QPalette::Window), ToQColor(clBtnFace));
    EXPECT_EQ(w.Font().Name, "Tahoma");
    // A negative Height gives the character height in pixels rather than the cell height; the
    // control fonts are later expected at pixelSize 11.
    EXPECT_EQ(w.Font().Height, -11);
    // The VCL-style font keeps the name it was given, while the Qt font holds the family that name
    // resolves to. The two can differ, so they are checked apart.
    EXPECT_EQ(w.font().family(), ResolveFontFamily("Tahoma"));
    EXPECT_EQ(w.windowIcon().availableSizes(), QList<QSize>{QSize(128, 128)});

    w.show();
    // Centring is checked against the available area, after show(), with integer division: in an
    // area 1920 wide starting at 0, x is (1920 - 671) / 2 = 624. Adding the area's own origin
    // covers a taskbar on the left or top.
    const QRect screen = w.screen()->availableGeometry();
    EXPECT_EQ(w.x(), screen.x() + (screen.width() - 671) / 2);
    EXPECT_EQ(w.y(), screen.y() + (screen.height() - 359) / 2);
}

TEST_F(WindowTest, EveryControlIsAtItsPlace)
{
    TfrmMain& w = Window();
    for (const ControlPlace& place : Places(w)) {
        EXPECT_EQ(place.control->pos(), place.bounds.topLeft()) << place.name;
        // QSize::isEmpty() is true when either side is 0 or less, so the rows written with 0, 0 go
        // to the label branch.
        if (!place.bounds.size().isEmpty()) {
            EXPECT_EQ(place.control->size(), place.bounds.size()) << place.name;
        } else {
            // Labels take the size of their text in the window's font.
            const auto* label = static_cast<TLabel*>(place.control);
            const QFontMetrics metrics(label->font());
            // A label without text is expected to be 0 wide but still one font line high, as
            // Label_error and Label_redy are at the start.
            EXPECT_EQ(label->size(), QSize(metrics.horizontalAdvance(label->text()), metrics.height()))
                << place.name;
        }
    }
}

// Reads the window before any activation, so these are the stored texts. Activation later changes
// two of them: the full stop of Label3 and the trailing space of btnClose both go.
TEST_F(WindowTest, ControlsCarryTheirTextsFontsColoursAndCursor)
{
    TfrmMain& w = Window();
    EXPECT_EQ(w.Label1->Caption(), "Width");
    EXPECT_EQ(w.Label2->Caption(), "Height");
    EXPECT_EQ(w.Label3->Caption(), "Въведете URL адрес за кодиране.");
    EXPECT_EQ(w.Label4->Caption(), WebSiteAddress);
    EXPECT_EQ(w.Label5->Caption(), "Статус монитор");
    EXPECT_EQ(w.Label6->Caption(), PublisherName);
    EXPECT_EQ(w.Label_error->Caption(), "");
    EXPECT_EQ(w.Label_redy->Caption(), "");
    EXPECT_EQ(w.btnGenerate->Caption(), "Генерирай QR");
    EXPECT_EQ(w.btnSave->Caption(), "Запази във файл");
    EXPECT_EQ(w.btnPrint->Caption(), "Print");
    EXPECT_EQ(w.btnReset->Caption(), "Clear");
    EXPECT_EQ(w.btnHelp->Caption(), "QR - какво и как?");
    EXPECT_EQ(w.btnClose->Caption(), "Изход ");
    EXPECT_EQ(w.Memo_QR->Text(), HelpText());
    EXPECT_EQ(HelpTextLines().size(), 10u);
    EXPECT_EQ(HelpTextLines().front(), "Как да четем и използваме QR кодове със смартфона си?");

    EXPECT_EQ(w.Label4->Font().Color, clRed);
    EXPECT_EQ(w.Label4->Font().Style, fsUnderline);
    EXPECT_TRUE(w.Label4->font().underline());
    // The colour is checked in the Font property and again in the palette Qt paints with, because
    // setting the first has to reach the second.
    EXPECT_EQ(w.Label4->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(w.Label4->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(w.Label6->Font().Color, clMenuHighlight);
    EXPECT_EQ(w.Label6->palette().color(QPalette::WindowText), ToQColor(clMenuHighlight));
    // The list type is spelled out because the three pointers have different classes, and a plain
    // braced list could not deduce a common one.
    for (TControl* russian : std::initializer_list<TControl*>{w.textText, w.btnSave, w.Memo_QR}) {
        EXPECT_EQ(russian->Font().Charset, RUSSIAN_CHARSET);
    }
    EXPECT_EQ(w.btnGenerate->Font().Charset, DEFAULT_CHARSET);
    for (const ControlPlace& place : Places(w)) {
        EXPECT_EQ(place.control->font().family(), ResolveFontFamily("Tahoma")) << place.name;
        // Eleven pixels is the window font's Height of -11 carried over to the controls.
        EXPECT_EQ(place.control->font().pixelSize(), 11) << place.name;
    }

    EXPECT_EQ(w.textText->ScrollBars(), TScrollStyle::ssNone);
    // With no scroll bars shown, wrapping at the widget's width keeps long lines readable.
    EXPECT_EQ(w.textText->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(w.statusMemo->ReadOnly());
    EXPECT_EQ(w.statusMemo->ScrollBars(), TScrollStyle::ssNone);
    EXPECT_EQ(w.statusMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(w.imgQR->Center());
    EXPECT_TRUE(w.imgQR->Proportional());
    EXPECT_FALSE(w.imgQR->Stretch());
    EXPECT_TRUE(w.imgPicture->Proportional());
}

// Walks Qt's focus chain from the input box and keeps just the controls of interest, in the order
// met. The chain is a ring that also holds other widgets, such as labels and inner parts of
// compound controls, so these are skipped, not counted as errors.
TEST_F(WindowTest, TabOrderRunsFromTheInputToExit)
{
    TfrmMain& w = Window();
    const std::vector<QWidget*> expected{w.textText, w.btnGenerate, w.btnSave,   w.editWidth,
                                         w.editHeight, w.btnPrint,  w.btnReset,  w.btnHelp,
                                         w.Memo_QR,  w.statusMemo,  w.btnClose};
    std::vector<QWidget*> chain;
    QWidget* next = w.textText;
    // Ends on coming back to textText or once all eleven are found. A control missing from the
    // chain leaves the result short, and the comparison below fails.
    do {
        if (std::find(expected.begin(), expected.end(), next) != expected.end()) chain.push_back(next);
        next = next->nextInFocusChain();
    } while (next != w.textText && chain.size() < expected.size());
    EXPECT_EQ(chain, expected);
    // Being in the chain does not make a widget a tab stop; its focus policy decides that.
    for (QWidget* control : {static_cast<QWidget*>(w.Label4), static_cast<QWidget*>(w.imgQR)}) {
        EXPECT_EQ(control->focusPolicy() & Qt::TabFocus, 0);
    }
}

TEST_F(WindowTest, StartsWithSaveAndPrintDisabledFieldsAt400AndThePlaceholder)
{
    // The file must exist before the window is activated, otherwise the failed load would add an
    // error box and the last check would fail.
    WriteFile("ReadMe.txt", "help");
    TfrmMain& w = Window();
    w.show();
    // Qt reports a focus widget for the active window, so without this the check on textText could
    // find none.
    QApplication::setActiveWindow(&w);
    EXPECT_TRUE(w.btnGenerate->isEnabled());
    EXPECT_FALSE(w.btnSave->isEnabled());
    EXPECT_FALSE(w.btnPrint->isEnabled());
    EXPECT_TRUE(w.btnReset->isEnabled());
    EXPECT_TRUE(w.btnHelp->isEnabled());
    EXPECT_TRUE(w.btnClose->isEnabled());
    EXPECT_EQ(w.editWidth->Text(), "400");
    EXPECT_EQ(w.editHeight->Text(), "400");
    EXPECT_EQ(w.editWidth->MinValue(), 0);
    EXPECT_EQ(w.editWidth->MaxValue(), 1000);
    EXPECT_EQ(w.editHeight->Increment(), 1);
    // The JPEG class and the size of 250 by 250 identify the placeholder; the Clear test relies on
    // the same pair.
    EXPECT_EQ(ShownClass(), "TJPEGImage");
    EXPECT_EQ(w.imgQR->Picture()->Width(), 250);
    EXPECT_EQ(w.imgQR->Picture()->Height(), 250);
    EXPECT_EQ(w.imgPicture->Picture()->Graphic()->ClassName(), std::string("TJPEGImage"));
    EXPECT_FALSE(w.imgPicture->isVisible());
    EXPECT_FALSE(w.Memo_QR->isVisible());
    EXPECT_EQ(w.textText->Text(), "");
    EXPECT_EQ(w.statusMemo->Text(), "");
    EXPECT_EQ(QApplication::focusWidget(), w.textText);
    EXPECT_EQ(Window().GeneratedCount, 0);
    EXPECT_TRUE(host.boxes.empty());
}

// The file has bare line feeds, while the memo gives its text with CR LF. The help button then
// copies that text without the final line break.
TEST_F(WindowTest, ActivationDropsTheStoredFullStopAndTrailingSpaceAndLoadsReadMe)
{
    WriteFile("ReadMe.txt", "Първи ред\nВтори ред\n");
    TfrmMain& w = Window();
    Activate();
    EXPECT_EQ(w.Label3->Caption(), "Въведете URL адрес за кодиране");
    EXPECT_EQ(w.btnClose->Caption(), "Изход");
    EXPECT_EQ(w.Label5->Caption(), "Статус монитор");
    EXPECT_EQ(w.Caption(), "QR Code generator | Генератор на QR код");
    EXPECT_EQ(w.Memo_QR->Text(), "Първи ред\r\nВтори ред\r\n");
    EXPECT_TRUE(host.boxes.empty());

    w.btnHelp->click();
    EXPECT_EQ(w.textText->Text(), "Първи ред\r\nВтори ред");
}

TEST_F(WindowTest, AReadMeInWindows1251IsReadAsSuch)
{
    // These bytes cannot be UTF-8: CF must be followed by a byte from 80 to BF, and EE is not one.
    // The reader therefore has to fall back to the Windows code page.
    WriteFile("ReadMe.txt", "\xCF\xEE\xEC\xEE\xF9\r\n");
    Activate();
    EXPECT_EQ(Window().Memo_QR->Text(), "Помощ\r\n");
}

TEST_F(WindowTest, AMissingReadMeGivesOneErrorBoxAndKeepsTheStoredHelp)
{
    TfrmMain& w = Window();
    w.show();
    Activate();
    // Back from the box, from another program, from a dialog: no second load.
    QWidget other;
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&other, &activate);
    Activate();
    Activate();

    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "QR code generator");
    EXPECT_EQ(host.boxes[0].icon, TMessageIcon::Stop);
    // The path in the message is the full one in the test's folder, not the bare file name.
    EXPECT_EQ(host.boxes[0].text,
              "Cannot open file \"" + (folder / "ReadMe.txt").string() + "\". No such file or directory.");
    // Steps before the load took effect; the stored help stays.
    EXPECT_EQ(w.btnClose->Caption(), "Изход");
    EXPECT_EQ(w.Memo_QR->Text(), HelpText());

    w.btnHelp->click();
    EXPECT_EQ(w.textText->Text(), HelpText());
}

TEST_F(WindowTest, ActivationRunsOnceSoAReadMeAddedLaterIsNotRead)
{
    Activate();
    WriteFile("ReadMe.txt", "later");
    // The first activation used up the single load and gave the one box; this one would find the
    // file but must leave it unread.
    Activate();
    EXPECT_EQ(Window().Memo_QR->Text(), HelpText());
    EXPECT_EQ(host.boxes.size(), 1u);
}

TEST_F(WindowTest, HelpDisablesGenerateUntilClear)
{
    WriteFile("ReadMe.txt", "help line");
    TfrmMain& w = Window();
    Activate();
    // Typed text is there first, so the check below shows that help replaces it instead of adding
    // to it.
    w.textText->SetText("typed");
    w.btnHelp->click();
    EXPECT_FALSE(w.btnGenerate->isEnabled());
    EXPECT_EQ(w.textText->ScrollBars(), TScrollStyle::ssVertical);
    EXPECT_EQ(w.textText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(w.textText->Text(), "help line");
    EXPECT_FALSE(w.btnSave->isEnabled());

    w.textText->SetText("something else");
    // click() on a disabled QPushButton does nothing, so the log stays empty even though the box
    // has new text. Editing does not bring the button back; Clear does.
    w.btnGenerate->click();
    EXPECT_FALSE(w.btnGenerate->isEnabled());
    EXPECT_EQ(w.statusMemo->Text(), "");

    w.btnReset->click();
    EXPECT_TRUE(w.btnGenerate->isEnabled());
}

TEST_F(WindowTest, ClearRestoresThePlaceholderAndEmptiesInputAndLogButKeepsTheErrorLabel)
{
    TfrmMain& w = Window();
    // The empty-input message, then a shown code and some log lines.
    w.btnGenerate->click();
    EXPECT_EQ(w.Label_error->Caption(), "Въведете текст или URL адрес в полето!");
    // A PNG of 300 by 300 differs from the placeholder in both class and size, so the return of
    // the placeholder can be seen.
    const std::string png = PngBytes(300, 300);
    TPNGObject code;
    TReadOnlyMemoryStream stream(png.data(), png.size());
    code.LoadFromStream(stream);
    w.imgQR->Picture()->Assign(&code);
    w.statusMemo->Lines()->Add("a line");
    w.Label_redy->SetCaption("QR - КОДА Е ГОТОВ!");
    w.textText->SetText("typed");
    // Enabled by hand, since no code was generated here; Clear must have something to switch off.
    w.btnSave->setEnabled(true);
    w.btnPrint->setEnabled(true);
    w.btnHelp->click();
    // Neither 123 nor the count of 4 is a starting value, so finding them after Clear proves they
    // were left alone. The height follows the width to 123.
    w.editWidth->SetValue(123);
    Window().GeneratedCount = 4;

    w.btnReset->click();
    EXPECT_EQ(w.textText->Text(), "");
    EXPECT_EQ(w.statusMemo->Text(), "");
    EXPECT_EQ(w.Label_redy->Caption(), "");
    EXPECT_EQ(w.Label_error->Caption(), "Въведете текст или URL адрес в полето!");
    EXPECT_FALSE(w.btnSave->isEnabled());
    EXPECT_FALSE(w.btnPrint->isEnabled());
    EXPECT_TRUE(w.btnGenerate->isEnabled());
    EXPECT_EQ(w.textText->ScrollBars(), TScrollStyle::ssNone);
    EXPECT_EQ(ShownClass(), "TJPEGImage");
    EXPECT_EQ(w.imgQR->Picture()->Width(), 250);
    EXPECT_EQ(w.editWidth->Text(), "123");
    EXPECT_EQ(w.editHeight->Text(), "123");
    EXPECT_EQ(Window().GeneratedCount, 4);
}

// Typing into a size field as a user does: the field selected, then keys.
void TypeInto(TSpinEdit* field, const char* keys)
{
    field->setFocus();
    field->selectAll();
    // No keys means emptying the field: Backspace deletes the selection, whereas keyClicks with an
    // empty string would send nothing.
    if (*keys == '\0') {
        QTest::keyClick(field, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(field, keys);
    }
}

// The rows run in order on one window, and each starts from what the row before left. The last
// depends on this: the "-" row leaves 0 in both fields, so emptying the width makes no change for
// the height to follow, and the width stays blank.
TEST_F(WindowTest, SizeFieldsAlwaysCarryOneValue)
{
    TfrmMain& w = Window();
    struct Case {
        const char* typed;
        bool intoWidth;
        const char* width;
        const char* height;
    };
    const Case cases[] = {
        {"1500", true, "1000", "1000"},
        {"1500", false, "1000", "1000"},
        {"", false, "0", "0"},
        {"250", true, "250", "250"},
        {"", true, "0", "0"},
        {"7", false, "7", "7"},
        {"-", true, "0", "0"},
        // Emptying a field whose value the other already has changes nothing there.
        {"", true, "", "0"},
    };
    for (const Case& c : cases) {
        TypeInto(c.intoWidth ? w.editWidth : w.editHeight, c.typed);
        EXPECT_EQ(w.editWidth->Text(), c.width) << c.typed << (c.intoWidth ? " into width" : " into height");
        EXPECT_EQ(w.editHeight->Text(), c.height) << c.typed << (c.intoWidth ? " into width" : " into height");
    }
}

TEST_F(WindowTest, ALeadingZeroTypedBeforeTheSameValueStays)
{
    TfrmMain& w = Window();
    // Both fields hold 5 first. Typing 0 in front gives "05", still the value 5, so nothing has
    // changed to be copied across and the text is not rewritten.
    w.editWidth->SetValue(5);
    ASSERT_EQ(w.editHeight->Text(), "5");
    w.editWidth->setCursorPosition(0);
    QTest::keyClicks(w.editWidth, "0");
    EXPECT_EQ(w.editWidth->Text(), "05");
    EXPECT_EQ(w.editWidth->Value(), 5);
    EXPECT_EQ(w.editHeight->Text(), "5");
}

TEST_F(WindowTest, UpAtTheMaximumLeaves1000)
{
    TfrmMain& w = Window();
    w.editHeight->SetValue(1000);
    QTest::keyClick(w.editHeight, Qt::Key_Up);
    EXPECT_EQ(w.editHeight->Text(), "1000");
    EXPECT_EQ(w.editWidth->Text(), "1000");
    // Stepping down from the other field shows that it works from the shared value: 1000 becomes
    // 999 in both.
    QTest::keyClick(w.editWidth, Qt::Key_Down);
    EXPECT_EQ(w.editWidth->Text(), "999");
    EXPECT_EQ(w.editHeight->Text(), "999");
}

TEST_F(WindowTest, TheLinkOpensTheWebPage)
{
    QTest::mouseClick(Window().Label4, Qt::LeftButton);
    // Comparing the whole list also fails if the page is opened twice.
    EXPECT_EQ(host.openedUrls, std::vector<std::string>{WebPageAddress});
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(WindowTest, ExitClosesTheWindow)
{
    TfrmMain& w = Window();
    w.show();
    // Without this, a window that never appeared would pass the check after the click.
    ASSERT_TRUE(w.isVisible());
    w.btnClose->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(host.boxes.empty());
}

}  // namespace
