// Reading QR codes back with zbarimg, and the local chart service.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ui/run_command.h"

// The text zbarimg reads from the one QR code in a picture file; empty when
// it finds none.
inline std::string ReadQrCode(const std::string& file)
{
    const CommandResult result = RunCommand({"zbarimg", "--quiet", "--raw", "-Sbinary", file});
    if (result.status != 0) return {};
    return result.output;
}

// The local chart service, started on a free loopback port for as long as
// the object lives.
class ChartService {
public:
    explicit ChartService(const std::string& program)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"), const_cast<char*>("0"),
                        nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (spawned != 0) {
            pid_ = 0;
            ::close(pipeEnds[0]);
            return;
        }
        // The first line is the address, written once the service listens.
        // The pipe stays open so a later line cannot stop the service.
        output_ = pipeEnds[0];
        char c = 0;
        while (::read(output_, &c, 1) == 1 && c != '\n') url_ += c;
    }
    ~ChartService()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    ChartService(const ChartService&) = delete;
    ChartService& operator=(const ChartService&) = delete;

    // "http://127.0.0.1:PORT/chart"; empty when the service did not start.
    const std::string& Url() const { return url_; }

private:
    pid_t pid_ = 0;
    int output_ = -1;
    std::string url_;
};
