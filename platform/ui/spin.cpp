/*
 * An integer field whose text is the only store of its value: Value parses it on each read and
 * SetValue writes digits back. Arrow clicks and the Up and Down keys meet in Step, which reads,
 * adds and writes within the limits. A changed text reaches OnChange through textChanged and
 * CallEventHandler, so a handler's error ends in the error box. Typing is checked by character,
 * not by range, so a number outside the limits can stand until the focus leaves.
 */
#include "platform/ui/spin.h"

#include <algorithm>
#include <cstdint>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QStyle>
#include <QToolButton>

#include "platform/ui/forms.h"
#include "platform/ui/uihost.h"

namespace {

constexpr int ArrowButtonWidth = 15;

QToolButton* MakeArrowButton(QWidget* parent, Qt::ArrowType arrow)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // Clicking an arrow leaves the focus in the field, so it does not set off the limit check in
    // focusOutEvent.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent)
    : QLineEdit(parent),
      TControl(static_cast<QWidget&>(*this)),
      up_(MakeArrowButton(this, Qt::UpArrow)),
      down_(MakeArrowButton(this, Qt::DownArrow))
{
    // Keeps the digits from running under the arrow buttons, which lie on top of the field.
    setTextMargins(0, 0, ArrowButtonWidth, 0);
    QObject::connect(up_, &QToolButton::clicked, [this] { Step(+1); });
    QObject::connect(down_, &QToolButton::clicked, [this] { Step(-1); });
    QObject::connect(this, &QLineEdit::textChanged, [this] {
        CallEventHandler([this] {
            if (OnChange) OnChange(this);
        });
    });
}

int TSpinEdit::Value() const
{
    // An empty field, a lone sign, a fraction or a number too large for int all fail here and read
    // as MinValue.
    bool isNumber = false;
    const int value = text().toInt(&isNumber, 10);
    return isNumber ? value : minValue_;
}

int TSpinEdit::Clamped(int value) const
{
    // std::clamp needs low <= high, so crossed limits fall back to the minimum: with 10 and 5
    // every value becomes 10.
    return std::clamp(value, minValue_, std::max(minValue_, maxValue_));
}

void TSpinEdit::SetValue(int value)
{
    SetText(std::to_string(Clamped(value)));
}

void TSpinEdit::SetText(const std::string& value)
{
    const QString next = QString::fromStdString(value);
    if (next != text()) setText(next);
}

void TSpinEdit::Step(int direction)
{
    // Summed in 64 bits so that a step from the largest int cannot overflow. With 98 in the field,
    // an increment of 5 and a maximum of 100, next is 103 and SetValue writes 100.
    const std::int64_t next = static_cast<std::int64_t>(Value()) + static_cast<std::int64_t>(direction) * increment_;
    SetValue(static_cast<int>(std::clamp<std::int64_t>(next, INT32_MIN, INT32_MAX)));
}

bool TSpinEdit::IsValidChar(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return true;
    if (c == QLatin1Char('+') || c == QLatin1Char('-')) return true;
    if (QLocale().decimalPoint() == QString(c)) return true;
    // Control characters such as Backspace (0x08) pass, for QLineEdit to handle.
    return c.unicode() < 0x20;
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        Step(event->key() == Qt::Key_Up ? +1 : -1);
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Keys without text, such as Left or Home, skip the check and go to the base class.
    if (!typed.isEmpty() && !std::all_of(typed.begin(), typed.end(), IsValidChar)) {
        UiHost().Beep();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Leaving the field for another control, not the window for a box or
    // another program, puts a value outside the limits right.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    const int value = Value();
    if (value < minValue_ || value > maxValue_) SetValue(value);
}

void TSpinEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int inner = height() - 2 * frame;
    const int upper = inner / 2;
    const int left = width() - frame - ArrowButtonWidth;
    // An odd pixel goes to the lower button: an inner height of 19 splits into 9 and 10.
    up_->setGeometry(left, frame, ArrowButtonWidth, upper);
    down_->setGeometry(left, frame + upper, ArrowButtonWidth, inner - upper);
}
