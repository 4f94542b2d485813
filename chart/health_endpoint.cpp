// /healthz: what a load balancer or systemd asks to learn that the service
// answers. Never cached, so every check reaches the service.
#include "chart/endpoints.h"

namespace chart {

Response AnswerHealth(const Request&)
{
    Response response;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "ok\n";
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}  // namespace chart
