// The endpoints that Handle routes to, one function a path. Each is called
// only with a method its route allows.
#pragma once

#include <string>
#include <string_view>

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

// Answers that never change for a query are cached for a year.
inline constexpr const char* LongCaching = "public, max-age=31536000, immutable";

// A strong entity tag naming a picture by what it depends on, not by how the
// request spelled it: FNV-1a, 64 bits, over the fields (which must hold the
// drawing's version, so a change in drawing changes every tag) and the text.
std::string PictureTag(std::string_view fields, std::string_view text);

// True when an If-None-Match value lists the tag (or is "*"); weak tags
// compare by their opaque part (chart/chart_endpoint.cpp).
bool EntityTagMatches(const std::string& ifNoneMatch, const std::string& tag);

}  // namespace chart
