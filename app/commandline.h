// The program's own command-line options. Everything else is left for Qt,
// which has options of its own (-platform, -style...).
#pragma once

#include <string>

inline constexpr const char* UsageText =
    "usage: qrcode-generator [--chart-url URL] [Qt options]\n"
    "\n"
    "Opens the QR code generator's window. Generate asks a chart service for the\n"
    "QR code: by default the one built into the program, which listens on\n"
    "127.0.0.1 and a free port from the first Generate until the window closes.\n"
    "\n"
    "  --chart-url URL  ask the chart service at URL instead, such as\n"
    "                   http://127.0.0.1:8080/chart (a qr-chart-server)\n"
    "  --help           show this text and exit\n"
    "\n"
    "The environment variable QR_CHART_URL chooses another service the same way;\n"
    "--chart-url wins when both are given. The chart API's old address,\n"
    "http://chart.googleapis.com/chart, no longer answers QR code requests.\n";

struct TCommandLine {
    // The value of --chart-url; empty when not given.
    std::string chartUrl;
    bool help = false;
    // Why the command line is refused; empty when it is not.
    std::string error;
};

// Reads the program's options and takes them out of argv, leaving the
// program name and the arguments meant for Qt. Accepts "--chart-url URL"
// and "--chart-url=URL"; "--" ends the program's options.
TCommandLine ParseCommandLine(int& argc, char** argv);
