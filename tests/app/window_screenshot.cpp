// Draws the window as a user sees it after start, or after one generation
// of TEXT (by the built-in chart service unless QR_CHART_URL names
// another), for the README's picture. Runs without a display.
//
//   window_screenshot OUTPUT.png [TEXT]
//
// Run it in a folder holding ReadMe.txt, as the program is.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QImage>

#include "app/mainform.h"
#include "app/settings.h"
#include "ui/recording_host.h"

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 3) {
        std::fputs("usage: window_screenshot OUTPUT.png [TEXT]\n", stderr);
        return 2;
    }
    const bool generate = argc == 3;
    const std::string text = generate ? argv[2] : "";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    TRecordingUiHost host;

    TfrmMain window;
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    if (generate) {
        window.textText->SetText(text);
        window.btnGenerate->click();
    }
    for (const RecordedBox& box : host.boxes) std::fprintf(stderr, "window_screenshot: box: %s\n", box.text.c_str());

    if (!window.grab().toImage().save(QString::fromLocal8Bit(argv[1]))) {
        std::fputs("window_screenshot: the picture could not be written\n", stderr);
        return 1;
    }
    return host.boxes.empty() ? 0 : 1;
}
