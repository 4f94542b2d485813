// What every control of the window toolkit shares: the event type, the font
// record and the base that places a Qt widget and gives it its font.
#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "platform/vcl/graphics.h"

// An event handler; sender is the control that raised the event.
using TNotifyEvent = std::function<void(TObject* sender)>;

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// Character sets of a font. Qt draws every text in Unicode, so the set only
// records what the window asked for; it selects nothing.
enum TFontCharset : unsigned char { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, RUSSIAN_CHARSET = 204 };

struct TFont {
    std::string Name = "Tahoma";
    // The character height in pixels (negative, as the window was designed).
    int Height = -11;
    TColor Color = clWindowText;
    TFontStyles Style = 0;
    TFontCharset Charset = DEFAULT_CHARSET;
    bool operator==(const TFont&) const = default;
};

// The installed family that draws a font name: the name itself when it is
// installed, otherwise DejaVu Sans, otherwise any family with Cyrillic letters
// (the window's texts are Bulgarian), otherwise Qt's default.
QString ResolveFontFamily(const std::string& name);

// The Qt colour of a colour value, system colours resolved.
QColor ToQColor(TColor color);

// The mouse pointer over a control.
enum class TCursor { crDefault, crHandPoint };

// The toolkit's part of a control: its font and its place in the parent.
class TControl : public TObject {
public:
    const char* ClassName() const override { return "TControl"; }

    const TFont& Font() const { return font_; }
    // Sets family, pixel size, style and text colour of the widget.
    void SetFont(const TFont& font);
    // Left, top, width and height in pixels of the parent's client area.
    void SetBounds(int left, int top, int width, int height);
    // Moves the control, its size kept.
    void SetLeftTop(int left, int top);
    // A disabled control takes no input and shows its text greyed.
    bool Enabled() const;
    void SetEnabled(bool value);
    // A hidden control is not drawn, also when its parent is shown.
    bool Visible() const;
    void SetVisible(bool value);
    void SetCursor(TCursor cursor);
    // The tooltip shown while the pointer rests on the control.
    void SetHint(const std::string& hint);

protected:
    explicit TControl(QWidget& widget) : widget_(widget) {}
    // The palette role that carries the font colour of this kind of control.
    virtual QPalette::ColorRole TextRole() const { return QPalette::WindowText; }

private:
    QWidget& widget_;
    TFont font_;
};
