// qr-chart-server: a local chart service that draws QR codes the way the
// chart API's /chart endpoint does, so the generator works without the
// internet and its tests have a service to talk to.
//
//   qr-chart-server [--bind ADDRESS] [--port N]
//
// Prints the address it serves ("http://127.0.0.1:PORT/chart") on stdout
// once it accepts connections, and runs until SIGINT or SIGTERM. Exit status:
// 0 after such a signal, 1 when it cannot listen, 2 for a bad command line.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tools/chart-server/chart_service.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitCannotListen = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "usage: qr-chart-server [--bind ADDRESS] [--port N]\n"
    "\n"
    "Serves QR codes as PNG pictures on /chart, by GET or by POST of a form body:\n"
    "  cht=qr                 the chart type (the only one served)\n"
    "  chs=WIDTHxHEIGHT       the picture size, each 1 to 1000 pixels\n"
    "  chl=TEXT               the text to encode, UTF-8\n"
    "  chld=L|M|Q|H[|MARGIN]  error correction level and margin in modules (L|4)\n"
    "  choe=UTF-8|ISO-8859-1  the bytes the symbol holds (UTF-8)\n"
    "A request that cannot be drawn gets status 400 and a one-line reason.\n"
    "\n"
    "  --bind ADDRESS  the address to listen on (default 127.0.0.1)\n"
    "  --port N        the port, 0 for any free one (default 0)\n"
    "\n"
    "Prints the address it serves, such as http://127.0.0.1:PORT/chart, and runs\n"
    "until interrupted (SIGINT or SIGTERM).\n";

struct Options {
    std::string bind = "127.0.0.1";
    int port = 0;
    bool help = false;
};

std::optional<Options> ParseArguments(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if ((argument == "--bind" || argument == "--port") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "--bind") {
                options.bind = value;
                continue;
            }
            std::size_t end = 0;
            try {
                options.port = std::stoi(value, &end);
            } catch (...) {
                return std::nullopt;
            }
            if (end != value.size() || options.port < 0 || options.port > 65535) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::string ServedUrl(const std::string& host, int port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/chart";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::cerr << Usage;
        return ExitUsage;
    }
    if (options->help) {
        std::cout << Usage;
        return ExitOk;
    }

    // SIGINT and SIGTERM are blocked in every thread (the server's threads
    // inherit the mask) and taken by one thread with sigwait, which may then
    // stop the server safely; a handler could not.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    chart::InstallChartService(server);
    // The library's default also sets SO_REUSEPORT, which would let a second
    // process bind the same port and take part of its connections.
    server.set_socket_options([](socket_t socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });

    int port = options->port;
    const bool bound = port == 0 ? (port = server.bind_to_any_port(options->bind)) > 0
                                 : server.bind_to_port(options->bind, port);
    if (!bound) {
        std::cerr << "qr-chart-server: cannot listen on " << options->bind << " port " << options->port << "\n";
        return ExitCannotListen;
    }

    std::atomic<bool> listening_done = false;
    std::atomic<bool> signalled = false;
    std::thread stopper([&] {
        int signal_number = 0;
        sigwait(&stopSignals, &signal_number);
        signalled = true;
        // stop() only takes effect once the accept loop runs.
        while (!server.is_running() && !listening_done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.stop();
    });

    // Connections made from now on wait in the backlog until the loop runs.
    std::cout << ServedUrl(options->bind, port) << std::endl;

    const bool served = server.listen_after_bind();
    listening_done = true;
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return served || signalled ? ExitOk : ExitCannotListen;
}
