// The endpoints that Handle routes to, one function a path. Each is called
// only with a method its route allows.
#pragma once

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

// /, /page.css, /page.js: the page for people and its style sheet and
// script, built into the program (chart/page_endpoint.cpp).
Response AnswerPage(const Request& request);

}  // namespace chart
