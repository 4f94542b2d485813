// /qr: QuickChart's QR code request, by GET (query) or POST (form body).
#include <cstdio>
#include <string>
#include <utility>

#include "chart/endpoints.h"
#include "chart/picture_answer.h"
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
    return AnswerPicture(request, ParseQrRequest, EntityTag, [](const QrRequest& qr) {
        QrPicture picture = DrawQr(qr);
        return DrawnPicture{std::move(picture.contentType), std::move(picture.body), picture.refused,
                            std::move(picture.error)};
    });
}

}  // namespace chart
