// Draws the window as a user sees it after start, or after one generation
// of TEXT by the chart service at CHART_URL, for the README's picture. Runs
// without a display.
//
//   window_screenshot OUTPUT.png [CHART_URL TEXT]
//
// Run it in a folder holding ReadMe.txt, as the program is.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QImage>

#include "app/mainform.h"
#include "app/settings.h"
#include "ui/recording_host.h"

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 4) {
        std::fputs("usage: window_screenshot OUTPUT.png [CHART_URL TEXT]\n", stderr);
        return 2;
    }
    const bool generate = argc == 4;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (generate) setenv(ChartServiceUrlVariable, argv[2], 1);
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    TRecordingUiHost host;

    TfrmMain window;
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    if (generate) {
        window.textText->SetText(argv[3]);
        window.btnGenerate->click();
    }
    for (const RecordedBox& box : host.boxes) std::fprintf(stderr, "window_screenshot: box: %s\n", box.text.c_str());

    if (!window.grab().toImage().save(QString::fromLocal8Bit(argv[1]))) {
        std::fputs("window_screenshot: the picture could not be written\n", stderr);
        return 1;
    }
    return host.boxes.empty() ? 0 : 1;
}
