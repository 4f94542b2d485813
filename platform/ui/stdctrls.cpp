/*
 * Puts UTF-8 strings and plain callbacks over Qt's label, push button and plain text editor.
 * Clicks reach OnClick through CallEventHandler, so an error in a handler ends in the error box
 * and not in Qt's event code. A memo's document is the only store of its text: TMemoLines keeps no
 * copy, splits the text afresh on each read and writes the whole text back through TMemo::SetText.
 * Outside the document, lines are joined by carriage return plus line feed; inside it they are Qt
 * text blocks.
 */
#include "platform/ui/stdctrls.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/ui/ansitext.h"
#include "platform/ui/forms.h"
#include "platform/vcl/classes.h"

namespace {

constexpr std::string_view LineBreak = "\r\n";

}  // namespace

// --- TLabel --------------------------------------------------------------------

TLabel::TLabel(QWidget* parent) : QLabel(parent), TControl(static_cast<QWidget&>(*this))
{
    setTextFormat(Qt::PlainText);
    setMargin(0);
    setIndent(0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    AdjustToText();
}

std::string TLabel::Caption() const
{
    return text().toStdString();
}

void TLabel::SetCaption(const std::string& caption)
{
    const QString value = QString::fromStdString(caption);
    if (value == text()) return;
    setText(value);
    AdjustToText();
}

void TLabel::SetAutoSize(bool value)
{
    autoSize_ = value;
    AdjustToText();
}

void TLabel::AdjustToText()
{
    if (!autoSize_) return;
    // One line's height even without text, so an empty label keeps its row.
    const QFontMetrics metrics = fontMetrics();
    int textWidth = 0;
    // Splitting an empty text still gives one empty row. Rows 30 and 50 pixels wide with a line
    // height of 16 make the label 50 by 32.
    const QStringList rows = text().split(QLatin1Char('\n'));
    for (const QString& row : rows) textWidth = std::max(textWidth, metrics.horizontalAdvance(row));
    resize(textWidth, metrics.height() * static_cast<int>(rows.size()));
}

void TLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) pressed_ = true;
    QLabel::mousePressEvent(event);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs the left button both pressed and released on the label; moving off before
    // letting go cancels it.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    // The handler runs last, with pressed_ already cleared, so one that opens a message box and
    // its nested event loop finds the mouse state settled.
    if (click) {
        CallEventHandler([this] {
            if (OnClick) OnClick(this);
        });
    }
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The size was measured with the old font, so it is taken again.
    if (event->type() == QEvent::FontChange) AdjustToText();
}

// --- TButton -------------------------------------------------------------------

TButton::TButton(QWidget* parent) : QPushButton(parent), TControl(static_cast<QWidget&>(*this))
{
    // A button in a QDialog is auto-default and would answer Enter; this turns that off.
    setAutoDefault(false);
    QObject::connect(this, &QPushButton::clicked, [this] {
        CallEventHandler([this] {
            if (OnClick) OnClick(this);
        });
    });
}

std::string TButton::Caption() const
{
    return text().toStdString();
}

void TButton::SetCaption(const std::string& caption)
{
    const QString value = QString::fromStdString(caption);
    if (value != text()) setText(value);
}

// --- TMemoLines ----------------------------------------------------------------

std::vector<std::string> TMemoLines::Split() const
{
    const std::string text = memo_.Text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final break leaves start at the end of the text, so it adds no empty line: "a\r\nb\r\n"
    // gives "a" and "b", while "a\r\n\r\nb" gives three lines with an empty one between. An empty
    // text gives no lines.
    while (start < text.size()) {
        const std::size_t end = text.find(LineBreak, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + LineBreak.size();
    }
    return lines;
}

int TMemoLines::Count() const
{
    return static_cast<int>(Split().size());
}

std::string TMemoLines::operator[](int index) const
{
    const auto lines = Split();
    // An index outside the lines gives an empty string, not an error.
    if (index < 0 || index >= static_cast<int>(lines.size())) return {};
    return lines[static_cast<std::size_t>(index)];
}

void TMemoLines::Add(const std::string& line)
{
    std::string text = memo_.Text();
    // A break goes in only where the text lacks one at its end: adding "b" to "a" or to "a\r\n"
    // gives "a\r\nb" both times.
    if (!text.empty() && !text.ends_with(LineBreak)) text += LineBreak;
    text += line;
    memo_.SetText(text);
    // The newest line is the one to see, as in any log.
    memo_.moveCursor(QTextCursor::End);
}

void TMemoLines::Clear()
{
    memo_.SetText({});
}

void TMemoLines::Assign(const TMemoLines& source)
{
    std::string text;
    // The lines are copied out before the memo is written, so a memo can be assigned to itself; it
    // then loses only a final line break.
    const auto lines = source.Split();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += LineBreak;
        text += lines[i];
    }
    memo_.SetText(text);
}

std::string TMemoLines::Text() const
{
    // Unlike TMemo::Text, this ends the last line too: a memo holding "a\r\nb" gives "a\r\nb\r\n"
    // here.
    std::string text;
    for (const std::string& line : Split()) {
        text += line;
        text += LineBreak;
    }
    return text;
}

void TMemoLines::LoadFromFile(const std::string& fileName)
{
    std::string bytes;
    {
        TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        const auto size = file.Size();
        bytes.resize(static_cast<std::size_t>(size));
        // Cuts the buffer to the count actually read, so a short read leaves no zero bytes at the
        // end of the text.
        bytes.resize(file.ReadFully(bytes.data(), bytes.size()));
    }
    memo_.SetText(AdjustLineBreaks(DecodeAnsiText(bytes)));
}

// --- TMemo ---------------------------------------------------------------------

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent), TControl(static_cast<QWidget&>(*this))
{
    // Tab moves to the next control; Enter starts a new line.
    setTabChangesFocus(true);
    SetScrollBars(TScrollStyle::ssNone);
    SetWordWrap(true);
}

std::string TMemo::Text() const
{
    // The raw text keeps what the user typed (toPlainText would turn
    // no-break spaces into spaces); blocks and soft line breaks end lines.
    QString raw = document()->toRawText();
    // Qt's raw text ends a block with U+2029 and marks a soft break with U+2028; both become the
    // pair that Split searches for.
    raw.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    raw.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return raw.toStdString();
}

void TMemo::SetText(const std::string& text)
{
    const std::string normalised = AdjustLineBreaks(text);
    // Both sides have the same line break form, so "a\nb" equals a memo already holding those two
    // lines. Returning here keeps the caret and the undo history, which setPlainText would reset.
    if (normalised == Text()) return;
    QString value = QString::fromStdString(normalised);
    // One line feed starts one block in the document; Text turns the blocks back into pairs.
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(value);
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    scrollBars_ = style;
    const bool vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    const bool horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    // A bar is either always there or never there, so the text area does not change its size as
    // the text grows.
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetWordWrap(bool wrap)
{
    setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetReadOnly(bool value)
{
    // Must come before the flags below: setReadOnly sets the interaction flags itself and would
    // overwrite them. Turning read-only off needs no further flags, as the call restores full
    // editing.
    setReadOnly(value);
    // Still a stop of the tab order with a caret to select and copy by keys.
    if (value) setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
}
