// A small HTTP client over a raw loopback socket, for tests that must control
// every byte sent (and hostile clients), and read answers as they come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace chart_test {

// A connected loopback TCP socket; closed when the object goes. An IPv4 one
// may come from another loopback address than 127.0.0.1 (from, such as
// "127.0.0.7"), as if from another client.
class Connection {
public:
    explicit Connection(int port, bool ipv6 = false, const std::string& from = "");
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Sends all of it; false when the peer has gone.
    bool Send(const std::string& bytes);
    // Reads what arrives within timeoutMs; stops early at the peer's close.
    // Appends to Received().
    void ReadFor(int timeoutMs);
    // Reads until the peer closes or timeoutMs passes; true at the close.
    bool ReadUntilClosed(int timeoutMs);
    // True when the peer has closed (or reset) the connection, waiting up to timeoutMs.
    bool ClosedWithin(int timeoutMs);
    std::string& Received() { return received_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

struct Answer {
    int status = 0;  // 0: no whole answer
    std::string version;  // "HTTP/1.1"
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::size_t size = 0;  // bytes of head and body

    // The first header of that name (case ignored), or nullopt.
    std::optional<std::string> Header(const std::string& name) const;
};

// Parses the answers at the start of bytes; head only when headOnly (HEAD).
// Stops at the first incomplete one.
std::vector<Answer> ParseAnswers(const std::string& bytes, bool headOnly = false);

// One request on a new connection, read until the server closes it or
// timeoutMs passes; the first answer (status 0 when none came whole).
Answer Exchange(int port, const std::string& request, int timeoutMs = 5000);

// GET or POST of a form on /chart (or path), HTTP/1.1 with Connection: close.
Answer Ask(int port, bool post, const std::string& form, const std::string& path = "/chart",
           const std::string& extraHeaders = "");

}  // namespace chart_test
