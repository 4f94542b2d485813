#include "tools/chart-server/chart_service.h"

#include <httplib.h>

#include <cstdint>
#include <exception>
#include <string>

#include "tools/chart-server/chart_image.h"
#include "tools/chart-server/chart_request.h"
#include "chart/qr_render.h"
#include "chart/qr_request.h"

namespace chart {

namespace {

constexpr const char* PlainText = "text/plain; charset=utf-8";

void Refuse(httplib::Response& response, int status, const std::string& reason)
{
    response.status = status;
    response.set_content(reason + "\n", PlainText);
}

// Answers a request from its parameters, wherever they came from.
using Responder = void (*)(const Parameters& parameters, httplib::Response& response);

void AnswerChart(const Parameters& parameters, httplib::Response& response)
{
    try {
        const ParsedRequest parsed = ParseChartRequest(parameters);
        if (!parsed.request) return Refuse(response, 400, parsed.error);
        const ChartImage image = DrawChart(*parsed.request);
        if (image.png.empty()) return Refuse(response, image.tooLarge ? 400 : 500, image.error);
        response.status = 200;
        response.set_content(image.png, "image/png");
    } catch (const std::exception& error) {
        Refuse(response, 500, std::string("the picture could not be made: ") + error.what());
    }
}

void AnswerQr(const Parameters& parameters, httplib::Response& response)
{
    try {
        const ParsedQrRequest parsed = ParseQrRequest(parameters);
        if (!parsed.request) return Refuse(response, 400, parsed.error);
        const QrPicture picture = DrawQr(*parsed.request);
        if (picture.body.empty()) return Refuse(response, picture.refused ? 400 : 500, picture.error);
        response.status = 200;
        response.set_content(picture.body, picture.contentType);
    } catch (const std::exception& error) {
        Refuse(response, 500, std::string("the picture could not be made: ") + error.what());
    }
}

// Debian's cpp-httplib reads a form body into the request's parameters only
// up to 8 KiB; the longest data a symbol holds, percent-encoded, is about
// 9 KB. So the POST handler reads the body itself, up to MaxBodyBytes, and
// decodes it with the library's own form parser, as it does for queries.
void AnswerPost(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& read,
                Responder answer)
{
    std::string body;
    bool tooLarge = false;
    const bool complete = read([&](const char* data, std::size_t length) {
        if (length > MaxBodyBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (tooLarge || request.get_header_value<std::uint64_t>("Content-Length") > MaxBodyBytes)
        return Refuse(response, 413, "the request body is larger than " + std::to_string(MaxBodyBytes) + " bytes");
    if (!complete) return Refuse(response, 400, "the request body is incomplete");

    Parameters parameters = request.params;  // those of the query, if any
    httplib::detail::parse_query_text(body, parameters);
    answer(parameters, response);
}

// Errors the library finds itself (unknown path, oversized request) get a
// reason in the same form as ours.
void DescribeError(const httplib::Request& request, httplib::Response& response)
{
    if (!response.body.empty()) return;
    switch (response.status) {
    case 404: Refuse(response, 404, "not found: " + request.path + " (the service answers /chart and /qr)"); break;
    case 413: Refuse(response, 413, "the request body is larger than " + std::to_string(MaxBodyBytes) + " bytes"); break;
    case 414: Refuse(response, 414, "the address is too long: send long data with POST"); break;
    default: Refuse(response, response.status, "the request could not be read"); break;
    }
}

}  // namespace

void InstallChartService(httplib::Server& server)
{
    server.set_payload_max_length(MaxBodyBytes);
    for (const auto& [path, answer] : {std::pair{"/chart", &AnswerChart}, std::pair{"/qr", &AnswerQr}}) {
        server.Get(path, [answer](const httplib::Request& request, httplib::Response& response) {
            answer(request.params, response);
        });
        server.Post(path, [answer](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& read) { AnswerPost(request, response, read, answer); });
    }
    server.set_error_handler(DescribeError);
}

}  // namespace chart
