// Labels, buttons and memos. Texts cross this interface as UTF-8; a memo's
// text has its lines joined by carriage return plus line feed.
#pragma once

#include <string>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ui/controls.h"

class TLabel : public QLabel, public TControl {
public:
    // Sized to its text, like every label of the toolkit unless AutoSize is off.
    explicit TLabel(QWidget* parent);
    const char* ClassName() const override { return "TLabel"; }

    std::string Caption() const;
    void SetCaption(const std::string& caption);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);

    TNotifyEvent OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void AdjustToText();

    bool autoSize_ = true;
    bool pressed_ = false;
};

class TButton : public QPushButton, public TControl {
public:
    explicit TButton(QWidget* parent);
    const char* ClassName() const override { return "TButton"; }

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    TNotifyEvent OnClick;

protected:
    QPalette::ColorRole TextRole() const override { return QPalette::ButtonText; }
};

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo;

// The lines of a memo. A line break after the last line ends that line and
// starts no new one.
class TMemoLines {
public:
    explicit TMemoLines(TMemo& memo) : memo_(memo) {}

    int Count() const;
    std::string operator[](int index) const;
    // Appends a line.
    void Add(const std::string& line);
    void Clear();
    // Takes the other memo's lines; the text then ends with the last line.
    void Assign(const TMemoLines& source);
    // Each line followed by a line break.
    std::string Text() const;
    // Replaces the memo's text by the whole file, read as 8-bit text (UTF-8,
    // or Windows-1251 when not valid UTF-8) with its line breaks made
    // carriage return plus line feed; the text is set only when it differs.
    // EFOpenError when the file cannot be opened.
    void LoadFromFile(const std::string& fileName);

private:
    std::vector<std::string> Split() const;
    TMemo& memo_;
};

class TMemo : public QPlainTextEdit, public TControl {
public:
    explicit TMemo(QWidget* parent);
    const char* ClassName() const override { return "TMemo"; }

    // The whole text, lines joined by carriage return plus line feed, with a
    // line break after the last line only when one was typed there.
    std::string Text() const;
    // Sets the text (any line break form); nothing when it is the same.
    void SetText(const std::string& text);
    TMemoLines* Lines() { return &lines_; }
    const TMemoLines* Lines() const { return &lines_; }

    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle style);
    // Long lines wrap at the memo's width.
    void SetWordWrap(bool wrap);
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool value);

protected:
    QPalette::ColorRole TextRole() const override { return QPalette::Text; }

private:
    TMemoLines lines_{*this};
    TScrollStyle scrollBars_ = TScrollStyle::ssNone;
};
