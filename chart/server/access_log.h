// The access log's line for one request: time (UTC, to the millisecond),
// client address, method, path, status, body bytes sent, milliseconds taken,
// one blank between fields. The query is left out, since it holds what users
// encode; a byte that could break the line or its fields apart is
// percent-encoded, so one request stays one line of seven fields whatever a
// client sends.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace chart::server {

struct AccessEntry {
    const sockaddr* client = nullptr;  // null: not known
    std::string_view method;           // empty: no request line came
    std::string_view uri;              // as sent, the query included
    std::optional<unsigned> status;    // nullopt: no answer was sent
    std::size_t bodyBytes = 0;         // counted only with a status
    std::chrono::steady_clock::duration elapsed{};
};

std::string AccessLogLine(const AccessEntry& entry);

}  // namespace chart::server
