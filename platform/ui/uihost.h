// The one way by which the program asks something of the user through a modal
// window (message boxes, the save and print dialogs) or of the desktop (a web
// page, a beep). Tests put their own host in place, so no handler blocks.
#pragma once

#include <string>

class TSavePictureDialog;
class TPrintDialog;
class TPrinter;

enum class TMessageIcon { None, Stop };

class TUiHost {
public:
    virtual ~TUiHost() = default;

    // A modal message window with one OK button, centred on the screen.
    virtual void ShowMessageBox(const std::string& caption, const std::string& text, TMessageIcon icon) = 0;
    // The save dialog; true when the user chose a file, whose full path is
    // then the dialog's FileName.
    virtual bool ExecuteSaveDialog(TSavePictureDialog& dialog) = 0;
    // The print dialog; true when the user confirmed, the chosen printer and
    // its settings then being the printer's.
    virtual bool ExecutePrintDialog(TPrintDialog& dialog, TPrinter& printer) = 0;
    // Opens a web page in the default browser; failures are not reported.
    virtual void OpenUrl(const std::string& url) = 0;
    // The refusal sound of a control that does not take a key.
    virtual void Beep() = 0;
};

// The host in place: the Qt one unless a test replaced it.
TUiHost& UiHost();
// Puts a host in place (null: the Qt one again) and returns the one before.
TUiHost* SetUiHost(TUiHost* host);

// The host that shows Qt's own windows.
class TQtUiHost : public TUiHost {
public:
    void ShowMessageBox(const std::string& caption, const std::string& text, TMessageIcon icon) override;
    bool ExecuteSaveDialog(TSavePictureDialog& dialog) override;
    bool ExecutePrintDialog(TPrintDialog& dialog, TPrinter& printer) override;
    void OpenUrl(const std::string& url) override;
    void Beep() override;
};
