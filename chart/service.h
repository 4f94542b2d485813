// What the chart service answers to one request, independent of the HTTP
// transport that carries it (chart/server.h serves it over HTTP; tests call
// it directly).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chart {

// The largest request body read; a larger one is answered 413.
inline constexpr std::size_t MaxBodyBytes = 16 * 1024;

struct Request {
    std::string method;  // "GET", "HEAD", "POST", ...
    std::string path;    // "/chart", without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded query parameters, in order
    std::string contentType;  // of the body, "" when none
    std::string body;         // the request body (POST), at most MaxBodyBytes
    std::vector<std::pair<std::string, std::string>> headers;  // the other request headers, names as sent
};

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers (ETag, Cache-Control, Allow, ...)
};

// Routes the request by its path to its endpoint (chart/endpoints.h) and
// answers it: 404 for a path of none, 405 with Allow for a method it does
// not serve. HEAD is answered as GET, body included: the transport sends the
// head only. Never throws; a fault becomes a 500 with a one-line reason.
Response Handle(const Request& request);

// --- helpers shared by the endpoints ------------------------------------------

// application/x-www-form-urlencoded text split at '&' into name and value,
// each percent-decoded with '+' as a blank; a '%' not followed by two
// hexadecimal digits stays as it is. Pairs without a name are dropped.
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view form);

// An error answer: the status and a one-line plain-text reason. Control
// characters in the reason become '?', so it stays one line.
Response Refusal(int status, std::string_view reason);

// The value of the first header of that name, compared without regard to
// case; nullptr when there is none.
const std::string* FindHeader(const Request& request, std::string_view name);

}  // namespace chart
