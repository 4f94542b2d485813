/*
 * Carries the settings of a toolkit control over to the Qt widget it refers to. The font record is
 * the one setting stored here as well; position, visibility and enabled state are read from and
 * written to the widget itself, so changes made through Qt directly show up too.
 */
#include "platform/ui/controls.h"

#include <QFontDatabase>

QString ResolveFontFamily(const std::string& name)
{
    // Qt's font database needs a QGuiApplication, so fonts can be set once one exists and not
    // before.
    const QStringList installed = QFontDatabase::families();
    const QString wanted = QString::fromStdString(name);
    if (installed.contains(wanted, Qt::CaseInsensitive)) return wanted;
    if (installed.contains(QStringLiteral("DejaVu Sans"))) return QStringLiteral("DejaVu Sans");
    const QStringList cyrillic = QFontDatabase::families(QFontDatabase::Cyrillic);
    if (!cyrillic.isEmpty()) return cyrillic.front();
    return QFont().family();
}

QColor ToQColor(TColor color)
{
    const COLORREF rgb = ColorToRGB(color);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

void TControl::SetFont(const TFont& font)
{
    font_ = font;
    QFont qfont(ResolveFontFamily(font.Name));
    // The window is laid out in pixels, so its fonts are too: the height's
    // magnitude is the character height, which Qt's pixel size measures.
    if (font.Height != 0) qfont.setPixelSize(font.Height < 0 ? -font.Height : font.Height);
    // Styles are bits that combine: bold with underline is 1 + 4 = 5.
    qfont.setBold((font.Style & fsBold) != 0);
    qfont.setItalic((font.Style & fsItalic) != 0);
    qfont.setUnderline((font.Style & fsUnderline) != 0);
    qfont.setStrikeOut((font.Style & fsStrikeOut) != 0);
    widget_.setFont(qfont);

    // A disabled control keeps the greyed text of its style.
    QPalette palette = widget_.palette();
    // The colour goes through TextRole so that a derived control can name another palette role for
    // its text.
    palette.setColor(QPalette::Active, TextRole(), ToQColor(font.Color));
    palette.setColor(QPalette::Inactive, TextRole(), ToQColor(font.Color));
    widget_.setPalette(palette);
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    widget_.setGeometry(left, top, width, height);
}

void TControl::SetLeftTop(int left, int top)
{
    widget_.move(left, top);
}

bool TControl::Enabled() const
{
    // Also false while a parent widget is disabled, since Qt passes that state down.
    return widget_.isEnabled();
}

void TControl::SetEnabled(bool value)
{
    widget_.setEnabled(value);
}

bool TControl::Visible() const
{
    // Asks for the control's own hidden state, because isVisible would be false until the parent
    // is shown.
    return !widget_.isHidden();
}

void TControl::SetVisible(bool value)
{
    widget_.setVisible(value);
}

void TControl::SetCursor(TCursor cursor)
{
    if (cursor == TCursor::crHandPoint)
        widget_.setCursor(Qt::PointingHandCursor);
    else
        widget_.unsetCursor();
}

void TControl::SetHint(const std::string& hint)
{
    widget_.setToolTip(QString::fromStdString(hint));
}
