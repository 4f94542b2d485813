// The endpoints that Handle routes to, one function a path. Each is called
// only with a method its route allows.
#pragma once

#include <string>

#include "chart/service.h"

namespace chart {

// /chart: the QR code of the chart API's parameters, as a PNG picture
// (chart/chart_endpoint.cpp).
Response AnswerChart(const Request& request);

// /qr: the QR code of QuickChart's parameters, as a PNG or SVG picture
// (chart/qr_endpoint.cpp).
Response AnswerQr(const Request& request);

// /healthz: "ok" while the service answers (chart/service.cpp).
Response AnswerHealth(const Request& request);

// True when an If-None-Match value lists the tag (or is "*"); weak tags
// compare by their opaque part (chart/chart_endpoint.cpp).
bool EntityTagMatches(const std::string& ifNoneMatch, const std::string& tag);

}  // namespace chart
