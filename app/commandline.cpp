/*
 * Walks argv once, storing the program's own options in a TCommandLine and moving the other
 * arguments down in place, so the caller can hand the shortened argc and argv to the toolkit.
 */
#include "app/commandline.h"

#include <string_view>

TCommandLine ParseCommandLine(int& argc, char** argv)
{
    TCommandLine line;
    constexpr std::string_view chartUrl = "--chart-url";
    constexpr std::string_view chartUrlIs = "--chart-url=";
    int kept = 1;
    bool ownOptions = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!ownOptions) {
            argv[kept++] = argv[i];
        } else if (argument == "--") {
            ownOptions = false;
        } else if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == chartUrl || argument.substr(0, chartUrlIs.size()) == chartUrlIs) {
            if (argument == chartUrl) {
                line.chartUrl = i + 1 < argc ? argv[++i] : "";
            } else {
                line.chartUrl = std::string(argument.substr(chartUrlIs.size()));
            }
            if (line.chartUrl.empty()) line.error = "--chart-url needs an address";
        } else {
            argv[kept++] = argv[i];
        }
    }
    // kept is never above the old argc, so the terminator stays inside argv: "prog --help -style
    // x" leaves prog, -style and x, with argc 3.
    argc = kept;
    argv[argc] = nullptr;
    return line;
}
