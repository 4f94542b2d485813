// The service's endpoints, one entry each in one list (chart/endpoints.cpp).
// Handle routes by it, the 404 text and qr-chart-server's --help are made
// from it, and a test holds the manual page, the README, the deployment
// notes with their nginx example and docs/architecture.md to it. A new
// endpoint is an entry there and its handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "chart/service.h"

namespace chart {

// What an endpoint is for. A client that asks for a path there is none of
// is told where the page and the pictures are.
enum class EndpointRole {
    Picture,   // draws QR codes
    Page,      // the page for people
    PageFile,  // a file the page loads
    Probe,     // for whoever runs the service (health checks)
};

// One line of --help on one of an endpoint's parameters.
struct ParameterHelp {
    std::string_view form;     // "chs=WIDTHxHEIGHT"
    std::string_view meaning;  // "the picture size, each 1 to 1000 pixels"
};

struct Endpoint {
    std::string_view path;     // matched whole, without the query: "/chart"
    std::string_view methods;  // as the Allow header lists them; HEAD wherever GET
    EndpointRole role;
    std::string_view summary;  // one line, for --help and the docs
    Response (*answer)(const Request&);         // called only with one of the methods
    std::span<const ParameterHelp> parameters;  // for --help; none for most
};

// Every endpoint, in the order --help lists them.
std::span<const Endpoint> Endpoints();

// The reason a 404 gives for the path: that it is not found, and where the
// page and the pictures are.
std::string NotFoundReason(std::string_view path);

// --- the handlers ----------------------------------------------------------------

// /chart: the QR code of the chart API's parameters, as a PNG picture
// (chart/chart_endpoint.cpp).
Response AnswerChart(const Request& request);

// /qr: the QR code of QuickChart's parameters, as a PNG or SVG picture
// (chart/qr_endpoint.cpp).
Response AnswerQr(const Request& request);

// /healthz: "ok" while the service answers (chart/health_endpoint.cpp).
Response AnswerHealth(const Request& request);

// /, /page.css, /page.js: the page for people and its style sheet and
// script, built into the program (chart/page_endpoint.cpp; each file's
// path is also in chart/CMakeLists.txt, which embeds it).
Response AnswerPage(const Request& request);

}  // namespace chart
