// What both picture endpoints (/chart and /qr) do around their own parsing
// and drawing: the parameters of query and form body, refusals, entity tags,
// 304s and caching. Each endpoint brings its parser, its tag and its drawing.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "chart/request_helpers.h"
#include "chart/service.h"

namespace chart {

// Answers that never change for a query are cached for a year.
inline constexpr const char* LongCaching = "public, max-age=31536000, immutable";

// A picture as an endpoint drew it: its bytes, or why there are none.
struct DrawnPicture {
    std::string contentType;
    std::string body;      // empty when it could not be drawn
    bool refused = false;  // the request asks for what cannot be drawn (400), not a fault (500)
    std::string error;
};

// What both picture endpoints do around their own parsing and drawing: the
// parameters of the query and, for POST, of the form body; 400 with the
// parser's reason; for GET and HEAD a strong tag, 304 when If-None-Match
// lists it, and long caching (POST answers are not cached); 500 when
// drawing fails. parse(Parameters) gives a result with `request` (optional)
// and `error`; tagOf(request) the tag; draw(request) a DrawnPicture.
template <class Parse, class TagOf, class Draw>
Response AnswerPicture(const Request& request, Parse parse, TagOf tagOf, Draw draw)
{
    Parameters parameters(request.query.begin(), request.query.end());
    if (request.method == "POST")
        for (auto& pair : DecodeForm(request.body)) parameters.insert(std::move(pair));

    const auto parsed = parse(parameters);
    if (!parsed.request) return Refusal(400, parsed.error);

    const bool cacheable = request.method != "POST";
    std::string tag;
    if (cacheable) {
        tag = tagOf(*parsed.request);
        const std::string* ifNoneMatch = FindHeader(request, "If-None-Match");
        if (ifNoneMatch && EntityTagMatches(*ifNoneMatch, tag)) {
            Response notModified;
            notModified.status = 304;
            notModified.headers = {{"ETag", tag}, {"Cache-Control", LongCaching}};
            return notModified;
        }
    }

    DrawnPicture picture;
    try {
        picture = draw(*parsed.request);
    } catch (const std::exception& error) {
        return Refusal(500, std::string("the picture could not be made: ") + error.what());
    }
    if (picture.body.empty()) return Refusal(picture.refused ? 400 : 500, picture.error);
    Response response;
    response.contentType = std::move(picture.contentType);
    response.body = std::move(picture.body);
    if (cacheable) response.headers = {{"ETag", tag}, {"Cache-Control", LongCaching}};
    return response;
}

}  // namespace chart
