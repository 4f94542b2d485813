// /chart: the chart API's QR code request, by GET (query) or POST (form body).
#include <string>
#include <utility>

#include "chart/chart_image.h"
#include "chart/chart_request.h"
#include "chart/endpoints.h"
#include "chart/picture_answer.h"

namespace chart {

namespace {

// The same request always gives the same picture, so a GET answer names it
// by the request it draws (what the picture depends on, not how it was
// spelled) and lets any cache keep it.
std::string EntityTag(const ChartRequest& request)
{
    return PictureTag(std::to_string(DrawingVersion) + "|" + std::to_string(request.width) + "x" +
                          std::to_string(request.height) + "|" + "LMQH"[static_cast<int>(request.level)] + "|" +
                          std::to_string(request.margin) + "|" + std::to_string(request.data.size()) + "|",
                      request.data);
}

}  // namespace

Response AnswerChart(const Request& request)
{
    return AnswerPicture(request, ParseChartRequest, EntityTag, [](const ChartRequest& chart) {
        ChartImage image = DrawChart(chart);
        return DrawnPicture{"image/png", std::move(image.png), image.tooLarge, std::move(image.error)};
    });
}

}  // namespace chart
