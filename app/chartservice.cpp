// The chart service the window asks: the one chosen on the command line or
// in the environment, or the one it carries inside its own process.
#include <cstdio>
#include <stdexcept>

#include "app/mainform.h"
#include "app/settings.h"
#include "chart/server.h"

std::string TfrmMain::ChartServiceUrl()
{
    const std::string chosen = ChosenChartServiceUrl(ChartSettings.UrlOption);
    if (!chosen.empty()) return chosen;
    if (!chartServer_) {
        chart::ServerOptions options;
        options.bind = ChartSettings.BuiltInBind;
        options.port = ChartSettings.BuiltInPort;
        // One user at one window: one serving thread is plenty.
        options.workerThreads = 1;
        try {
            chartServer_ = chart::Server::Start(options);
        } catch (const std::exception& error) {
            // Tried again at the next Generate; this one fails like any
            // exchange that finds no service.
            std::fprintf(stderr, "qrcode-generator: the built-in chart service cannot start on %s port %u: %s\n",
                         options.bind.c_str(), static_cast<unsigned>(options.port), error.what());
            return {};
        }
    }
    return chartServer_->BaseUrl() + ChartServicePath;
}
