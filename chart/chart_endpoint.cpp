// /chart: the chart API's QR code request, by GET (query) or POST (form body).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "chart/chart_image.h"
#include "chart/chart_request.h"
#include "chart/endpoints.h"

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

std::string PictureTag(std::string_view fields, std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    auto mix = [&hash](std::string_view bytes) {
        for (const unsigned char c : bytes) {
            hash ^= c;
            hash *= 0x100000001b3u;
        }
    };
    mix(fields);
    mix(text);
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return tag;
}

// True when If-None-Match lists the tag (or is "*"); weak tags compare by
// their opaque part, as the header's weak comparison asks.
bool EntityTagMatches(const std::string& ifNoneMatch, const std::string& tag)
{
    for (std::size_t at = 0; at < ifNoneMatch.size();) {
        std::size_t end = ifNoneMatch.find(',', at);
        if (end == std::string::npos) end = ifNoneMatch.size();
        std::string_view item = std::string_view(ifNoneMatch).substr(at, end - at);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.starts_with("W/")) item.remove_prefix(2);
        if (item == "*" || item == tag) return true;
        at = end + 1;
    }
    return false;
}

Response AnswerChart(const Request& request)
{
    return AnswerPicture(request, ParseChartRequest, EntityTag, [](const ChartRequest& chart) {
        ChartImage image = DrawChart(chart);
        return DrawnPicture{"image/png", std::move(image.png), image.tooLarge, std::move(image.error)};
    });
}

}  // namespace chart
