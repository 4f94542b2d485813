/*
 * Checks the memo, label and button controls by setting them through their own properties and
 * reading the result back, partly from the Qt widget underneath. The memo tests follow text from
 * typing, assignment or a file to the CR LF form in which it is read. The control tests use
 * simulated clicks, and a recording host catches the message box that an error in a click handler
 * leads to.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/ui/stdctrls.h"
#include "ui/recording_host.h"

namespace {

namespace fs = std::filesystem;

// LF, CR and CR LF each count as one line break and are read back as CR LF, so text that already
// has CR LF does not get its breaks doubled.
TEST(Memo, JoinsLinesWithCrLf)
{
    TMemo memo(nullptr);
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"first\nsecond", "first\r\nsecond"},
        {"first\r\nsecond\r\n", "first\r\nsecond\r\n"},
        {"a\rb", "a\r\nb"},
        {"\r\n", "\r\n"},
        {"no\xC2\xA0" "break", "no\xC2\xA0" "break"},  // a no-break space stays one
    };
    for (const auto& [set, read] : cases) {
        memo.SetText(set);
        EXPECT_EQ(memo.Text(), read) << set;
    }
}

TEST(Memo, TypedLinesComeBackWithCrLf)
{
    TMemo memo(nullptr);
    QTest::keyClicks(&memo, "first");
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "second");
    EXPECT_EQ(memo.Text(), "first\r\nsecond");
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(memo.Text(), "first\r\nsecond\r\n");
}

// A final line break closes the last line and does not open a new one. After "old\r\n" the new
// line therefore follows directly, while "\r\n" is one empty line that is kept in front of it.
TEST(MemoLines, AddAppendsOneLineAfterTheLast)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "new"},
        {"old", "old\r\nnew"},
        {"old\r\n", "old\r\nnew"},
        {"\r\n", "\r\nnew"},
    };
    for (const auto& [before, after] : cases) {
        TMemo memo(nullptr);
        memo.SetText(before);
        memo.Lines()->Add("new");
        EXPECT_EQ(memo.Text(), after) << before;
    }
}

TEST(MemoLines, CountAndAssignTreatAFinalLineBreakAsTheEndOfTheLastLine)
{
    TMemo source(nullptr);
    TMemo target(nullptr);
    source.SetText("one\r\ntwo\r\n");
    EXPECT_EQ(source.Lines()->Count(), 2);
    EXPECT_EQ((*source.Lines())[1], "two");
    EXPECT_EQ(source.Lines()->Text(), "one\r\ntwo\r\n");
    target.SetText("typed before");
    target.Lines()->Assign(*source.Lines());
    // Assign replaces what was typed before and copies the two lines, not the raw text, so the
    // final line break of the source is not carried over.
    EXPECT_EQ(target.Text(), "one\r\ntwo");
    target.Lines()->Clear();
    EXPECT_EQ(target.Text(), "");
    EXPECT_EQ(target.Lines()->Count(), 0);
}

// Gives each test an empty folder named after the process id, so that test programs running side
// by side do not share files.
class MemoFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("memo_file_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = folder / name;
        // Binary mode keeps the line breaks exactly as given. The temporary stream is closed at
        // the end of this statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path folder;
};

// The second case is not valid UTF-8: 0xCF opens a two-byte sequence, but 0xEE cannot continue it.
// The loader then has to read the bytes as Windows-1251.
TEST_F(MemoFileTest, LoadsUtf8OrWindows1251WithCrLfLineBreaks)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Помощ\nред 2\n", "Помощ\r\nред 2\r\n"},
        {"\xCF\xEE\xEC\xEE\xF9\r\n\xF0\xE5\xE4 2", "Помощ\r\nред 2"},
        {"mac\rlines", "mac\r\nlines"},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) {
        TMemo memo(nullptr);
        // Text from before shows that loading replaces the content, also when the file is empty.
        memo.SetText("stored");
        memo.Lines()->LoadFromFile(Write("ReadMe.txt", bytes));
        EXPECT_EQ(memo.Text(), text);
    }
}

TEST_F(MemoFileTest, AMissingFileRaisesTheOpenErrorWithItsFullPathAndKeepsTheText)
{
    TMemo memo(nullptr);
    memo.SetText("stored");
    const std::string path = (folder / "ReadMe.txt").string();
    try {
        memo.Lines()->LoadFromFile(path);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + path + "\". No such file or directory");
    }
    // The old text survives only if the file is opened before the memo is cleared.
    EXPECT_EQ(memo.Text(), "stored");
}

TEST(Label, SizesItselfToItsText)
{
    TLabel label(nullptr);
    TFont font;
    font.Name = "DejaVu Sans";
    label.SetFont(font);
    const QFontMetrics metrics(label.font());
    // Without a caption the label is 0 wide but still one line high. The metrics come from the
    // label's own font, so they match whichever font the system really supplies.
    EXPECT_EQ(label.size(), QSize(0, metrics.height()));
    label.SetCaption("QR - КОДА Е ГОТОВ!");
    EXPECT_EQ(label.Caption(), "QR - КОДА Е ГОТОВ!");
    EXPECT_EQ(label.size(), QSize(metrics.horizontalAdvance(QString::fromUtf8("QR - КОДА Е ГОТОВ!")),
                                  metrics.height()));
}

TEST(Label, AClickRaisesOnClick)
{
    TLabel label(nullptr);
    label.SetCaption("www.example.org");
    int clicks = 0;
    label.OnClick = [&](TObject* sender) {
        EXPECT_EQ(sender, &label);
        ++clicks;
    };
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(&label, Qt::RightButton);
    EXPECT_EQ(clicks, 1);
}

TEST(Label, FontColourAndStyleReachTheWidget)
{
    TLabel label(nullptr);
    TFont font;
    font.Color = clRed;
    font.Style = fsUnderline;
    label.SetFont(font);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(label.font().underline());
    // The test sets no size, so 11 pixels is what a default TFont gives.
    EXPECT_EQ(label.font().pixelSize(), 11);
}

TEST(Button, ADisabledButtonGreysItsTextWhateverItsFontColour)
{
    TButton button(nullptr);
    TFont font;
    font.Color = clWindowText;
    button.SetFont(font);
    EXPECT_EQ(button.palette().color(QPalette::Active, QPalette::ButtonText), QColor(0, 0, 0));
    // Qt keeps a separate colour for each state. If the font colour were written to the disabled
    // state too, a disabled button would look like an enabled one.
    EXPECT_NE(button.palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(0, 0, 0));
}

TEST(Button, AClickRaisesOnClickAndAnErrorInItShowsTheBox)
{
    // Must exist before the click that throws, since the box goes to the host installed at that
    // time.
    TRecordingUiHost host;
    TButton button(nullptr);
    button.SetCaption("Clear");
    EXPECT_EQ(button.Caption(), "Clear");
    TObject* clickedBy = nullptr;
    button.OnClick = [&](TObject* sender) { clickedBy = sender; };
    button.click();
    EXPECT_EQ(clickedBy, &button);

    // The exception must be caught before it leaves click(), or the test itself would end here.
    // The message is thrown without a full stop and shown with one.
    button.OnClick = [](TObject*) { throw EConvertError("Cannot assign a TPicture to a TPNGObject"); };
    button.click();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Cannot assign a TPicture to a TPNGObject.");
}

TEST(Control, SettersPlaceEnableShowAndHintTheWidget)
{
    QWidget parent;
    // Created with new because the parent widget owns its children and deletes them.
    auto* button = new TButton(&parent);
    button->SetBounds(10, 20, 105, 25);
    // Moves the button and keeps the size 105 by 25 set before.
    button->SetLeftTop(30, 40);
    EXPECT_EQ(button->geometry(), QRect(30, 40, 105, 25));

    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    button->SetEnabled(false);
    EXPECT_FALSE(button->Enabled());
    EXPECT_FALSE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    button->SetEnabled(true);
    EXPECT_TRUE(button->Enabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // Hidden stays hidden when the parent is shown; shown again, it is drawn.
    button->SetVisible(false);
    parent.show();
    EXPECT_FALSE(button->Visible());
    EXPECT_FALSE(button->isVisible());
    button->SetVisible(true);
    EXPECT_TRUE(button->Visible());
    EXPECT_TRUE(button->isVisible());

    button->SetHint("Генерира QR кода (Ctrl+Enter)");
    EXPECT_EQ(button->toolTip().toStdString(), "Генерира QR кода (Ctrl+Enter)");

    TLabel label(nullptr);
    label.SetCursor(TCursor::crHandPoint);
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    label.SetCursor(TCursor::crDefault);
    EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
