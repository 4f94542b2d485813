// The application object and the form: program start, the message loop, the
// default error box, and a top-level window laid out in pixels.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/ui/controls.h"

class QApplication;
class QByteArray;
class QLocale;
class QTranslator;

enum class TFormBorderStyle { bsSizeable, bsDialog };
enum class TPosition { poDesigned, poScreenCenter };

// A top-level window. OnActivate runs when the form becomes the application's
// active form: message boxes and dialogs are no forms, and other programs do
// not count, so returning from either does not run it again.
class TForm : public QWidget, public TControl {
public:
    TForm();
    ~TForm() override;
    const char* ClassName() const override { return "TForm"; }

    std::string Caption() const;
    void SetCaption(const std::string& caption);
    // The size of the area inside the frame.
    void SetClientSize(int width, int height);
    // bsDialog: fixed size, a dialog frame with the close box and no minimise
    // or maximise box.
    void SetBorderStyle(TFormBorderStyle style);
    void SetPosition(TPosition position) { position_ = position; }
    void SetColor(TColor color);
    // The icon of the window's frame and task-bar button, from the bytes of
    // a picture file (PNG, JPEG, BMP); bytes that are no picture leave the
    // icon as it was.
    void SetIcon(const QByteArray& pictureBytes);
    // The control that gets the focus when the form is first shown.
    void SetActiveControl(QWidget* control) { activeControl_ = control; }
    // Chains the controls' tab order in the order given.
    void SetTabOrder(const std::vector<QWidget*>& controls);
    // Closes the form; closing the main form ends the message loop.
    void Close() { close(); }
    // The screen's logical resolution the form is laid out for.
    int PixelsPerInch() const;

    TNotifyEvent OnActivate;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TPosition position_ = TPosition::poDesigned;
    QWidget* activeControl_ = nullptr;
    bool shownBefore_ = false;
};

class TApplication : public TObject {
public:
    // Becomes the program's Application; argc and argv must outlive it.
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;
    const char* ClassName() const override { return "TApplication"; }

    // Starts the toolkit and takes the screen's resolution.
    void Initialize();
    // The caption of every message box the program shows.
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }

    // Creates a form; the first one becomes the main form. The application
    // owns it and destroys it before the toolkit ends.
    template <class Form>
    void CreateForm(Form*& reference)
    {
        auto form = std::make_unique<Form>();
        reference = form.get();
        AddForm(std::move(form));
    }
    TForm* MainForm() const { return mainForm_; }
    // Shows the main form and runs the message loop until it closes.
    void Run();

    // The default error handling: the error box for the exception.
    void HandleException(std::exception_ptr error);
    // The error box: stop icon, OK, the title as caption, and a full stop
    // added when the text does not end with one.
    void ShowException(const std::string& message);

private:
    void AddForm(std::unique_ptr<TForm> form);

    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> qtApplication_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    std::string title_;
};

// The program's application object; null before one is made.
extern TApplication* Application;

// The plain message dialog: the application title as caption, no icon, one
// OK button, centred on the screen.
void ShowMessage(const std::string& text);

// The text of the error box for an error message.
std::string ErrorBoxText(const std::string& message);

// Puts the toolkit's own texts (dialog buttons and the like) into the
// locale's language. The application owns the translator returned; null
// when there is none for the locale (English stays).
QTranslator* InstallToolkitTranslations(const QLocale& locale);

// Runs an event handler as the message loop would: an error that leaves it
// is shown in the error box and the program goes on.
void CallEventHandler(const std::function<void()>& handler);
