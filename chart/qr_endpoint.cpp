// /qr: QuickChart's QR code request, by GET (query) or POST (form body).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "chart/endpoints.h"
#include "chart/qr_render.h"
#include "chart/qr_request.h"

namespace chart {

namespace {

// Raised whenever a change in drawing changes the bytes of a /qr picture, so
// that caches holding the old one learn it is stale.
constexpr int QrDrawingVersion = 1;

std::string EntityTag(const QrRequest& request)
{
    char fields[160];
    std::snprintf(fields, sizeof fields, "qr%d|%d|%d|%c|%02x%02x%02x%02x|%02x%02x%02x%02x|%s|%zu|", QrDrawingVersion,
                  request.size, request.margin, "LMQH"[static_cast<int>(request.level)], request.dark.red,
                  request.dark.green, request.dark.blue, request.dark.alpha, request.light.red, request.light.green,
                  request.light.blue, request.light.alpha, request.format == QrFormat::Svg ? "svg" : "png",
                  request.text.size());
    return PictureTag(fields, request.text);
}

}  // namespace

Response AnswerQr(const Request& request)
{
    Parameters parameters(request.query.begin(), request.query.end());
    if (request.method == "POST")
        for (auto& pair : DecodeForm(request.body)) parameters.insert(std::move(pair));

    const ParsedQrRequest parsed = ParseQrRequest(parameters);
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

    QrPicture picture;
    try {
        picture = DrawQr(*parsed.request);
    } catch (const std::exception& error) {
        return Refusal(500, std::string("the picture could not be made: ") + error.what());
    }
    if (picture.body.empty()) return Refusal(picture.refused ? 400 : 500, picture.error);
    Response response;
    response.contentType = std::move(picture.contentType);
    response.body = std::move(picture.body);
    if (cacheable) response.headers = {{"ETag", tag}, {"Cache-Control", std::string(LongCaching)}};
    return response;
}

}  // namespace chart
