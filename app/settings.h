// The program's fixed settings. There is no configuration file: only the
// chart service's address may be chosen, on the command line or in the
// environment.
#pragma once

#include <string>

// The page the address under the input opens (the address shown is one of
// the window's texts): the site of the QR code's makers, with the format
// explained.
inline constexpr const char* WebPageAddress = "https://www.qrcode.com/en/";

// The chart API's old chart endpoint. Its QR path has answered 404 since
// April 2024, so it is no default any more, only a possible choice.
inline constexpr const char* ChartApiUrl = "http://chart.googleapis.com/chart";
// The environment variable that points the program at another chart service.
inline constexpr const char* ChartServiceUrlVariable = "QR_CHART_URL";
// The path the chart service serves, after the built-in service's address.
inline constexpr const char* ChartServicePath = "/chart";

// The chart service chosen instead of the built-in one: urlOption (given
// with --chart-url) when not empty, else QR_CHART_URL when it is set and not
// empty; empty when neither chose one.
std::string ChosenChartServiceUrl(const std::string& urlOption);
