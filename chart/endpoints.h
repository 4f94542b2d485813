// The endpoints that Handle routes to, one function a path. Each is called
// only with a method its route allows.
#pragma once

#include "chart/service.h"

namespace chart {

// /chart: the QR code of the chart API's parameters, as a PNG picture
// (chart/chart_endpoint.cpp).
Response AnswerChart(const Request& request);

// /healthz: "ok" while the service answers (chart/service.cpp).
Response AnswerHealth(const Request& request);

}  // namespace chart
