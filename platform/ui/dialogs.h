// The save-picture dialog, the print dialog and the printer set-up dialog.
// Execute hands each to the UI host, which shows it modally.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/sysutils.h"

enum TOpenOption : unsigned {
    ofOverwritePrompt = 1u << 0,  // ask before an existing file is replaced
    ofHideReadOnly = 1u << 1,     // no "open read-only" check box
    ofEnableSizing = 1u << 2,     // the dialog can be resized
};
using TOpenOptions = unsigned;

enum TOpenOptionEx : unsigned {
    ofExNoPlacesBar = 1u << 0,  // no bar of common places beside the folder view
};
using TOpenOptionsEx = unsigned;

// One entry of a filter: "PNG Image (*.png)" and its patterns "*.png".
struct TFilterEntry {
    std::string Description;
    std::vector<std::string> Patterns;
};

// A filter in the "description|patterns|description|patterns" form, patterns
// separated by semicolons.
std::vector<TFilterEntry> ParseFilter(const std::string& filter);

// Saves a picture: the file dialog with a preview of the picture in the file
// selected. No extension is added to a typed name unless DefaultExt is set.
class TSavePictureDialog : public TObject {
public:
    const char* ClassName() const override { return "TSavePictureDialog"; }

    // True when the user chose a file; FileName is then its full path.
    bool Execute();

    std::string FileName;
    std::string Filter;
    int FilterIndex = 1;  // 1-based; one outside the filter selects the first entry
    TOpenOptions Options = ofHideReadOnly | ofEnableSizing;
    TOpenOptionsEx OptionsEx = 0;
    std::string Title;
    std::string DefaultExt;
    std::string InitialDir;
};

// Chooses the printer and its settings for the program's printer object.
class TPrintDialog : public TObject {
public:
    const char* ClassName() const override { return "TPrintDialog"; }
    // True when the user confirmed.
    bool Execute();
};

// Present for completeness of the window's components; the program opens it nowhere.
class TPrinterSetupDialog : public TObject {
public:
    const char* ClassName() const override { return "TPrinterSetupDialog"; }
};
