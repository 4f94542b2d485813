// The chart endpoint on an embedded HTTP server.
#pragma once

#include <cstddef>

namespace httplib {
class Server;
}

namespace chart {

// The largest POST body read; larger ones are answered 413.
inline constexpr std::size_t MaxBodyBytes = 16 * 1024;

// Serves GET and POST on /chart: a PNG picture (image/png) for a good request,
// otherwise an error status with a one-line plain-text reason.
void InstallChartService(httplib::Server& server);

}  // namespace chart
