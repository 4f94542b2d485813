// qr-chart-server: the chart service as a program, a command line over the
// chart library. It draws QR codes the way the chart API's /chart endpoint
// did, for the generator and for anyone who self-hosts it.
//
// Prints the address it serves ("http://127.0.0.1:PORT/chart") on stdout
// once it accepts connections, and runs until SIGINT or SIGTERM, then stops
// gracefully. Exit status: 0 after such a signal, 1 when it cannot listen,
// 2 for a bad command line.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "chart/endpoints.h"
#include "chart/server.h"
#include "chart/service.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitCannotListen = 1;
// Also the status when the access log cannot be opened.
constexpr int ExitUsage = 2;

// The paths served, their methods and parameters, from the service's own
// list of endpoints, so that this text names every one and no other.
std::string EndpointsText()
{
    std::size_t pathWidth = 0;
    std::size_t methodsWidth = 0;
    std::size_t formWidth = 0;
    for (const chart::Endpoint& endpoint : chart::Endpoints()) {
        pathWidth = std::max(pathWidth, endpoint.path.size());
        methodsWidth = std::max(methodsWidth, endpoint.methods.size());
        for (const chart::ParameterHelp& parameter : endpoint.parameters)
            formWidth = std::max(formWidth, parameter.form.size());
    }
    // The text and two blanks at least, in a column of width.
    const auto padded = [](std::string_view text, std::size_t width) {
        return std::string(text) + std::string(std::max(width, text.size()) + 2 - text.size(), ' ');
    };
    std::string text = "Serves QR codes over HTTP on these paths; POST takes the parameters as a form body:\n";
    for (const chart::Endpoint& endpoint : chart::Endpoints()) {
        text += "  " + padded(endpoint.path, pathWidth) + padded(endpoint.methods, methodsWidth) +
                std::string(endpoint.summary) + (endpoint.parameters.empty() ? "\n" : ":\n");
        for (const chart::ParameterHelp& parameter : endpoint.parameters)
            text += "      " + padded(parameter.form, formWidth) + std::string(parameter.meaning) + "\n";
    }
    return text + "A request that cannot be drawn gets status 400 and a one-line reason.\n";
}

std::string UsageText()
{
    using namespace chart;
    return "usage: qr-chart-server [OPTION]...\n"
           "\n" +
           EndpointsText() +
           "\n"
           "  --bind ADDRESS             the IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
           "  --port N                   the port, 0 for any free one (default 0)\n"
           "  --access-log FILE|-        one line per request to FILE (appended) or stdout\n"
           "Limits:\n"
           "  --header-memory BYTES      memory per connection for the request head (default " +
           std::to_string(DefaultHeaderMemoryBytes) +
           ")\n"
           "  --max-connections N        connections at once (default " +
           std::to_string(DefaultMaxConnections) +
           ")\n"
           "  --max-per-address N        connections at once from one address (default " +
           std::to_string(DefaultMaxConnectionsPerAddress) +
           ")\n"
           "  --idle-timeout SECONDS     close a connection silent this long (default " +
           std::to_string(DefaultIdleTimeout.count()) +
           ")\n"
           "  --request-deadline MS      a request must be done this long after its connection\n"
           "                             was ready for it (default " +
           std::to_string(DefaultRequestDeadline.count()) +
           ")\n"
           "  --workers N                serving threads, 0 for one a processor it may use\n"
           "                             (its CPU affinity and cgroup quota; default " +
           std::to_string(DefaultWorkerThreads) +
           ")\n"
           "  --backlog N                connections waiting to be accepted (default " +
           std::to_string(DefaultListenBacklog) +
           ")\n"
           "  --stop-deadline MS         on SIGINT/SIGTERM, time for requests in progress (default " +
           std::to_string(DefaultStopDeadline.count()) +
           ")\n"
           "Request bodies larger than " +
           std::to_string(MaxBodyBytes) + " bytes are refused (413), and queries of more\n" + "than " +
           std::to_string(MaxQueryParameters) +
           " parameters (414).\n"
           "\n"
           "Prints the address it serves, such as http://127.0.0.1:PORT/chart, and runs\n"
           "until interrupted (SIGINT or SIGTERM).\n";
}

// What the command line asked for. Settings not given keep the defaults of ServerOptions; an empty
// accessLog means no log and "-" means stdout.
struct Options {
    chart::ServerOptions server;
    std::string accessLog;
    bool help = false;
};

// Accepts text that is a number from its first to its last character and lies within low and high,
// both included. On failure value is left untouched.
template <typename T>
bool ReadNumber(std::string_view text, T low, T high, T& value)
{
    T parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars stops at the first character it cannot use and still reports success, so "80x"
    // would pass as 80 without the comparison of end. It accepts neither leading spaces nor a plus
    // sign.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Returns nothing for an unknown option, a missing value or a value out of range, and main answers
// each with the usage text. An option given twice keeps its last value.
std::optional<Options> ParseArguments(int argc, char** argv)
{
    Options options;
    chart::ServerOptions& server = options.server;
    // Numbers up to the largest int fit each of the wider types they are cast to below; the port
    // has a tighter limit of its own.
    constexpr long long Most = std::numeric_limits<int>::max();
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            // Parsing goes on after the help option, so a mistake later in the line still counts
            // as a usage error.
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        // The value is taken whatever it looks like, so "--bind --help" makes "--help" the
        // address.
        const std::string_view value = argv[++i];
        long long number = 0;
        // Tried for each value before the option is known. A text value simply leaves isNumber
        // false, which the two text options ignore.
        const bool isNumber = ReadNumber<long long>(value, 0, Most, number);
        if (argument == "--bind") {
            server.bind = value;
        } else if (argument == "--access-log") {
            if (value.empty()) return std::nullopt;
            options.accessLog = value;
        } else if (argument == "--port" && isNumber && number <= 65535) {
            // The check against 65535 keeps the cast from wrapping; 65536 would otherwise become
            // port 0, which means any free port.
            server.port = static_cast<std::uint16_t>(number);
        } else if (argument == "--header-memory" && isNumber && number >= 4096) {
            server.headerMemoryBytes = static_cast<std::size_t>(number);
        } else if (argument == "--max-connections" && isNumber && number >= 1) {
            server.maxConnections = static_cast<unsigned>(number);
        } else if (argument == "--max-per-address" && isNumber) {
            // Unlike for --max-connections, 0 is accepted here.
            server.maxConnectionsPerAddress = static_cast<unsigned>(number);
        } else if (argument == "--idle-timeout" && isNumber && number >= 1) {
            server.idleTimeout = std::chrono::seconds(number);
        } else if (argument == "--request-deadline" && isNumber && number >= 1) {
            server.requestDeadline = std::chrono::milliseconds(number);
        } else if (argument == "--workers" && isNumber && number <= 256) {
            server.workerThreads = static_cast<unsigned>(number);
        } else if (argument == "--backlog" && isNumber && number >= 1) {
            server.listenBacklog = static_cast<int>(number);
        } else if (argument == "--stop-deadline" && isNumber) {
            server.stopDeadline = std::chrono::milliseconds(number);
        } else {
            // A known option whose number fails its check also ends up here, because the range is
            // part of each condition.
            return std::nullopt;
        }
    }
    return options;
}

// Each connection is a file descriptor; the usual soft limit of 1024 would
// end accepting before the connection limit does.
void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. If the call
        // fails the old limit stays and the server starts all the same.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::cerr << UsageText();
        return ExitUsage;
    }
    if (options->help) {
        std::cout << UsageText();
        return ExitOk;
    }

    // SIGINT and SIGTERM are blocked in every thread (the server's threads
    // inherit the mask) and taken here with sigwait, after which the server
    // may be stopped safely; a handler could not.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();

    // A name would fail to bind only after the warning below, which would
    // then be wrong as well.
    if (!chart::IsIpAddress(options->server.bind)) {
        std::cerr << "qr-chart-server: cannot listen on " << options->server.bind
                  << ": not an IPv4 or IPv6 address (names are not looked up; this machine alone is 127.0.0.1 or ::1)\n";
        return ExitCannotListen;
    }

    std::FILE* log = nullptr;
    std::mutex logMutex;
    bool logFailed = false;  // said once on standard error
    if (!options->accessLog.empty()) {
        log = options->accessLog == "-" ? stdout : std::fopen(options->accessLog.c_str(), "a");
        if (!log) {
            std::perror(("qr-chart-server: " + options->accessLog).c_str());
            return ExitUsage;
        }
        options->server.accessLog = [log, &logMutex, &logFailed, &name = options->accessLog](std::string_view line) {
            std::lock_guard lock(logMutex);
            std::fwrite(line.data(), 1, line.size(), log);
            std::fputc('\n', log);
            if (std::fflush(log) == 0 && !std::ferror(log)) return;
            // A full disk, say: the lines are lost, and whoever runs the
            // service should know, once rather than for every line.
            const int error = errno;
            std::clearerr(log);
            if (logFailed) return;
            logFailed = true;
            std::cerr << "qr-chart-server: cannot write the access log to " << (name == "-" ? "standard output" : name)
                      << ": " << std::strerror(error) << "; its lines are lost while this lasts\n";
        };
    }

    if (!chart::IsLoopback(options->server.bind))
        std::cerr << "qr-chart-server: warning: listening on " << options->server.bind
                  << ", which is not a loopback address: other machines can reach this service; "
                     "see docs/deploy.md for what to set for a public address\n";

    std::unique_ptr<chart::Server> server;
    try {
        server = chart::Server::Start(options->server);
    } catch (const std::exception& error) {
        std::cerr << "qr-chart-server: " << error.what() << "\n";
        return ExitCannotListen;
    }
    {
        // The address line and the access log may share stdout.
        std::lock_guard lock(logMutex);
        std::cout << server->BaseUrl() << "/chart" << std::endl;
    }

    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    server->Stop();
    server.reset();
    if (log && log != stdout) std::fclose(log);
    return ExitOk;
}
