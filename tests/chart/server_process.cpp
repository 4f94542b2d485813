/*
 * Runs programs as child processes and collects their standard output through a pipe, their exit
 * codes and, for the server, its errors and memory figures. Spawn starts the child for both users:
 * RunProgram reads the output to its end and then waits, while ChartServer reads one line for the
 * address and leaves the child running. Stop and WaitFor reap the child and set stopped_, which
 * keeps the destructor from signalling it again.
 */
#include "tests/chart/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace chart_test {

namespace {

// Starts argv with its standard output on a pipe (and its standard error in
// errorsPath when given); returns the pid and the pipe's reading end.
pid_t Spawn(const std::vector<std::string>& argv, int& outputFd, const std::string& errorsPath = {})
{
    int fds[2];
    // Both ends close on exec, but the copy made on standard output does not, so the child holds
    // just that one.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!errorsPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its writing end, or reading the pipe would not end when the child
    // exits.
    close(fds[1]);
    outputFd = fds[0];
    return pid;
}

int ExitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long StatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // For a line like "VmRSS:   1234 kB" atol skips the blanks and stops at the unit, giving 1234.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

}  // namespace

Finished RunProgram(const std::vector<std::string>& argv)
{
    Finished finished;
    int outputFd = -1;
    const pid_t pid = Spawn(argv, outputFd);
    if (pid < 0) return finished;
    char buffer[4096];
    // The pipe is drained before waitpid: a child blocked on a full pipe would not exit while the
    // parent waited for it.
    for (ssize_t got; (got = read(outputFd, buffer, sizeof buffer)) > 0;) finished.output.append(buffer, static_cast<std::size_t>(got));
    close(outputFd);
    int status = 0;
    waitpid(pid, &status, 0);
    finished.exitCode = ExitCodeOf(status);
    return finished;
}

ChartServer::ChartServer(std::vector<std::string> arguments)
{
    static int serial = 0;
    errorsPath_ = testing::TempDir() + "chart_server_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".err";
    arguments.insert(arguments.begin(), QR_CHART_SERVER);
    pid_ = Spawn(arguments, outputFd_, errorsPath_);
    if (pid_ < 0) return;
    // The first line is the address; it comes once the port is bound.
    char c;
    while (read(outputFd_, &c, 1) == 1 && c != '\n') url_.push_back(c);
    const std::size_t colon = url_.rfind(':');
    if (colon != std::string::npos) port_ = std::atoi(url_.c_str() + colon + 1);
}

ChartServer::~ChartServer()
{
    if (pid_ > 0 && !stopped_) Stop(SIGTERM);
    if (outputFd_ >= 0) close(outputFd_);
    std::filesystem::remove(errorsPath_);
}

std::string ChartServer::Errors() const
{
    std::ifstream file(errorsPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int ChartServer::Stop(int signalNumber)
{
    stopped_ = true;
    kill(pid_, signalNumber);
    int status = 0;
    waitpid(pid_, &status, 0);
    return ExitCodeOf(status);
}

void ChartServer::Signal(int signalNumber)
{
    kill(pid_, signalNumber);
}

int ChartServer::WaitFor(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            stopped_ = true;
            return ExitCodeOf(status);
        }
        // The time is checked after waitpid, so even a timeout of 0 looks at the child once.
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop(SIGKILL);
    // -2 keeps a missed deadline apart from -1, an end by a signal.
    return -2;
}

long ChartServer::ResidentKiB() const
{
    return StatusField(pid_, "VmRSS");
}

long ChartServer::PeakResidentKiB() const
{
    return StatusField(pid_, "VmHWM");
}

}  // namespace chart_test
