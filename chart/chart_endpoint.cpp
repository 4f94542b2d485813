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
    Parameters parameters(request.query.begin(), request.query.end());
    if (request.method == "POST")
        for (auto& pair : DecodeForm(request.body)) parameters.insert(std::move(pair));

    const ParsedRequest parsed = ParseChartRequest(parameters);
    if (!parsed.request) return Refusal(400, parsed.error);

    const bool cacheable = request.method != "POST";
    std::string tag;
    if (cacheable) {
        tag = EntityTag(*parsed.request);
        const std::string* ifNoneMatch = FindHeader(request, "If-None-Match");
        if (ifNoneMatch && EntityTagMatches(*ifNoneMatch, tag)) {
            Response notModified;
            notModified.status = 304;
            notModified.headers = {{"ETag", tag}, {"Cache-Control", std::string(LongCaching)}};
            return notModified;
        }
    }

    ChartImage image;
    try {
        image = DrawChart(*parsed.request);
    } catch (const std::exception& error) {
        return Refusal(500, std::string("the picture could not be made: ") + error.what());
    }
    if (image.png.empty()) return Refusal(image.tooLarge ? 400 : 500, image.error);
    Response response;
    response.contentType = "image/png";
    response.body = std::move(image.png);
    if (cacheable) response.headers = {{"ETag", tag}, {"Cache-Control", std::string(LongCaching)}};
    return response;
}

}  // namespace chart
