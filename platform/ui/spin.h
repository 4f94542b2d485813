// The spin edit: a number field that keeps its value as text, with two small
// arrow buttons.
#pragma once

#include <QLineEdit>

#include "platform/ui/controls.h"

class QToolButton;

class TSpinEdit : public QLineEdit, public TControl {
public:
    explicit TSpinEdit(QWidget* parent);
    const char* ClassName() const override { return "TSpinEdit"; }

    // The text read as a decimal integer; a text that is no integer reads as
    // MinValue. Reading does not clamp.
    int Value() const;
    // Clamps the value to MinValue..MaxValue and makes its decimal digits the
    // text; OnChange runs at once when that changed the text.
    void SetValue(int value);
    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    void SetMinValue(int value) { minValue_ = value; }
    void SetMaxValue(int value) { maxValue_ = value; }
    int Increment() const { return increment_; }
    void SetIncrement(int value) { increment_ = value; }

    std::string Text() const { return text().toStdString(); }
    // Sets the text as it is; OnChange runs when it changed.
    void SetText(const std::string& text);

    // Raised by every change of the text: typing, the arrows, a write.
    TNotifyEvent OnChange;

    // The arrow buttons, for tests that click them.
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

    // The keys the field takes: digits, signs, the decimal separator and
    // control keys. Others are refused with a beep.
    static bool IsValidChar(QChar c);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int direction);
    int Clamped(int value) const;

    int minValue_ = 0;
    int maxValue_ = 100;
    int increment_ = 1;
    QToolButton* up_;
    QToolButton* down_;
};
