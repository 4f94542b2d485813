// qr-chart-server as a child process of a test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace chart_test {

struct Finished {
    int exitCode = -1;  // -1 when ended by a signal
    std::string output;
};

// Runs a program to its end; its standard output.
Finished RunProgram(const std::vector<std::string>& argv);

// A running qr-chart-server. It is asked to stop with SIGTERM at the latest
// when this object goes. Its standard error goes to a file, read by Errors().
class ChartServer {
public:
    explicit ChartServer(std::vector<std::string> arguments = {});
    ~ChartServer();
    ChartServer(const ChartServer&) = delete;
    ChartServer& operator=(const ChartServer&) = delete;

    const std::string& Url() const { return url_; }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    int OutputFd() const { return outputFd_; }
    std::string Errors() const;

    // Sends the signal and waits for the end; the exit code, -1 when the
    // signal killed the process.
    int Stop(int signalNumber);
    // Waits up to timeoutMs for the end after Signal; the exit code, -2 when
    // still running (then it is killed).
    void Signal(int signalNumber);
    int WaitFor(int timeoutMs);

    // The process's resident memory, now and at its peak, in KiB; 0 when unknown.
    long ResidentKiB() const;
    long PeakResidentKiB() const;

private:
    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::string url_;
    std::string errorsPath_;
    int port_ = 0;
    bool stopped_ = false;
};

}  // namespace chart_test
