/*
 * Checks the number field TSpinEdit through its text, since the same text may be typed, written by
 * code or stepped by keys and buttons. Reading takes the text as it is, while SetValue, the steps
 * and leaving the field apply the limits. A recording host counts the beeps, and OnChange collects
 * each new text so that needless notifications show up.
 */
#include <climits>

#include <QApplication>
#include <QFocusEvent>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "platform/ui/spin.h"
#include "ui/recording_host.h"

namespace {

// A field as the window has it: 0 to 1000, step 1, showing 400.
class SpinEditTest : public ::testing::Test {
protected:
    SpinEditTest()
    {
        field.SetMinValue(0);
        field.SetMaxValue(1000);
        field.SetIncrement(1);
        field.SetValue(400);
        // Connected after the first SetValue, so changes starts out empty in each test.
        field.OnChange = [this](TObject* sender) {
            EXPECT_EQ(sender, &field);
            changes.push_back(field.Text());
        };
    }

    void LoseFocus(Qt::FocusReason reason)
    {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(&field, &out);
    }

    // Declared before the field, so the recording host is installed before the field is built and
    // removed after it is gone.
    TRecordingUiHost host;
    TSpinEdit field{nullptr};
    std::vector<std::string> changes;
};

// Text that is not a whole int reads as 0, so 1.5 and 99999999999 both give 0. 1500 stays 1500
// although the maximum is 1000.
TEST_F(SpinEditTest, ReadsItsTextWithoutClamping)
{
    const std::pair<const char*, int> cases[] = {
        {"400", 400}, {"05", 5},     {"1500", 1500}, {"-7", -7},        {"+3", 3},
        {"", 0},      {"-", 0},      {"+", 0},       {".", 0},          {"1.5", 0},
        {"abc", 0},   {"2147483647", INT_MAX},        {"99999999999", 0},
    };
    for (const auto& [text, value] : cases) {
        field.SetText(text);
        EXPECT_EQ(field.Value(), value) << '"' << text << '"';
    }
}

TEST_F(SpinEditTest, WritingClampsAndChangesOnlyADifferentText)
{
    const std::pair<int, const char*> cases[] = {
        {5, "5"}, {-3, "0"}, {1001, "1000"}, {1000, "1000"}, {0, "0"}, {INT_MIN, "0"},
    };
    for (const auto& [value, text] : cases) {
        field.SetValue(value);
        EXPECT_EQ(field.Text(), text) << value;
    }
    // 5, 0, 1000, 0: the writes that found their text already there raised nothing.
    EXPECT_EQ(changes, (std::vector<std::string>{"5", "0", "1000", "0"}));
}

TEST_F(SpinEditTest, TakesDigitsSignsSeparatorAndControlKeysAndBeepsAtOthers)
{
    field.SetText("");
    field.setFocus();
    QTest::keyClicks(&field, "1a2 b");
    EXPECT_EQ(field.Text(), "12");
    EXPECT_EQ(host.beeps, 3);

    // Signs and the separator are accepted at any position, even where the result is no number;
    // typing filters single characters and does not judge the text.
    QTest::keyClicks(&field, "+-.");
    EXPECT_EQ(field.Text(), "12+-.");
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.Text(), "12+-");
    EXPECT_EQ(host.beeps, 3);
}

TEST_F(SpinEditTest, UpAndDownKeysStepThroughAWrite)
{
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.Text(), "401");
    QTest::keyClick(&field, Qt::Key_Down);
    QTest::keyClick(&field, Qt::Key_Down);
    EXPECT_EQ(field.Text(), "399");

    field.SetValue(1000);
    // SetValue(1000) has itself been recorded. Clearing the list lets the next check show that a
    // step from 1000 to 1001, clamped back to 1000, raises no OnChange.
    changes.clear();
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.Text(), "1000");
    EXPECT_TRUE(changes.empty());

    field.SetText("abc");  // no number: reads as 0
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.Text(), "1");
}

TEST_F(SpinEditTest, ArrowButtonsStepLikeTheKeys)
{
    field.UpButton()->click();
    EXPECT_EQ(field.Text(), "401");
    field.SetValue(0);
    field.DownButton()->click();
    EXPECT_EQ(field.Text(), "0");
}

// The text is rewritten only if its value is out of range. "abc" and the empty text read as 0 and
// "05" reads as 5, which lie within 0 to 1000, so they stay as typed.
TEST_F(SpinEditTest, LeavingTheFieldPutsAValueOutsideTheLimitsRight)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1500", "1000"}, {"-5", "0"}, {"abc", "abc"}, {"", ""}, {"05", "05"},
    };
    for (const auto& [typed, left] : cases) {
        field.SetText(typed);
        LoseFocus(Qt::TabFocusReason);
        EXPECT_EQ(field.Text(), left) << typed;
    }
}

TEST_F(SpinEditTest, AMessageBoxTakingTheFocusLeavesTheTextAlone)
{
    field.SetText("1500");
    LoseFocus(Qt::ActiveWindowFocusReason);
    EXPECT_EQ(field.Text(), "1500");
}

}  // namespace
