// Program start: the program's own options, the application object, its
// title, the one window, and the message loop until that window closes.
#include <cstdio>

#include "app/commandline.h"
#include "app/mainform.h"
#include "app/settings.h"
#include "app/texts.h"

int main(int argc, char* argv[])
{
    // Before the toolkit starts, so --help works without a display.
    const TCommandLine options = ParseCommandLine(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "qrcode-generator: %s\n\n%s", options.error.c_str(), UsageText);
        return 2;
    }
    if (options.help) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    TfrmMain* frmMain = nullptr;
    Application->CreateForm(frmMain);
    // The window picks its chart service at the first Generate: in time.
    frmMain->ChartSettings.UrlOption = options.chartUrl;
    Application->Run();
    return 0;
}
