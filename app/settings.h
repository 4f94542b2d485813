// The program's fixed settings. There is no configuration file: the only
// thing the environment may change is the chart service's address.
#pragma once

#include <string>

inline constexpr const char* ApplicationTitle = "QR code generator";

// The address shown under the input and the page it opens: the site of the
// QR code's makers, with the format explained; and the publisher named in
// the window's corner.
inline constexpr const char* WebSiteAddress = "www.qrcode.com";
inline constexpr const char* WebPageAddress = "https://www.qrcode.com/en/";
inline constexpr const char* PublisherName = "Екип QR генератор";

// The chart endpoint of the chart API.
inline constexpr const char* DefaultChartServiceUrl = "http://chart.googleapis.com/chart";
// The environment variable that points the program at another chart service
// (the local one that scripts/run starts, or a test's).
inline constexpr const char* ChartServiceUrlVariable = "QR_CHART_URL";

// The chart endpoint in use: QR_CHART_URL when it is set and not empty,
// otherwise DefaultChartServiceUrl.
std::string ChartServiceUrl();
