// A UI host for tests: it records every message box, beep and web page it is
// asked for and answers the dialogs as the test decides, so nothing blocks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/printers.h"
#include "platform/ui/uihost.h"

struct RecordedBox {
    std::string caption;
    std::string text;
    TMessageIcon icon;
};

class TRecordingUiHost : public TUiHost {
public:
    TRecordingUiHost() { previous_ = SetUiHost(this); }
    ~TRecordingUiHost() override { SetUiHost(previous_); }
    TRecordingUiHost(const TRecordingUiHost&) = delete;
    TRecordingUiHost& operator=(const TRecordingUiHost&) = delete;

    void ShowMessageBox(const std::string& caption, const std::string& text, TMessageIcon icon) override
    {
        boxes.push_back({caption, text, icon});
    }
    bool ExecuteSaveDialog(TSavePictureDialog& dialog) override
    {
        proposedNames.push_back(dialog.FileName);
        savedDialogs.push_back(dialog);
        return answerSaveDialog ? answerSaveDialog(dialog) : false;
    }
    bool ExecutePrintDialog(TPrintDialog& dialog, TPrinter& printer) override
    {
        ++printDialogs;
        return answerPrintDialog ? answerPrintDialog(dialog, printer) : false;
    }
    void OpenUrl(const std::string& url) override { openedUrls.push_back(url); }
    void Beep() override { ++beeps; }

    // How the dialogs answer; unset, the user cancels.
    std::function<bool(TSavePictureDialog&)> answerSaveDialog;
    std::function<bool(TPrintDialog&, TPrinter&)> answerPrintDialog;

    std::vector<RecordedBox> boxes;
    std::vector<std::string> proposedNames;
    std::vector<TSavePictureDialog> savedDialogs;
    std::vector<std::string> openedUrls;
    int printDialogs = 0;
    int beeps = 0;

private:
    TUiHost* previous_;
};
