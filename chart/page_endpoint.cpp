// /, /page.css, /page.js: the service's page for people, a client of /qr.
#include <string>

#include "chart/endpoints.h"
#include "chart/page_files.h"
#include "chart/request_helpers.h"

namespace chart {

namespace {

// The page loads its own style sheet and script and asks its own /qr, and
// nothing else: no other host, no inline script or style, no plug-in, no
// form posted anywhere, not framed by another site. The pictures it shows
// are blob: URLs of what /qr answered (data: is its empty icon, which keeps
// browsers from asking for /favicon.ico).
constexpr const char* PagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A new version of the program may bring a new page, so a browser keeps the
// page but asks each time whether it is still the one (a 304 when it is).
constexpr const char* PageCaching = "no-cache";

}  // namespace

Response AnswerPage(const Request& request)
{
    for (const PageFile& file : PageFiles()) {
        if (request.path != file.path) continue;
        const std::string tag(file.tag);
        Response response;
        response.headers = {{"ETag", tag},
                            {"Cache-Control", PageCaching},
                            {"Content-Security-Policy", PagePolicy},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"}};
        const std::string* ifNoneMatch = FindHeader(request, "If-None-Match");
        if (ifNoneMatch && EntityTagMatches(*ifNoneMatch, tag)) {
            response.status = 304;
            return response;
        }
        response.contentType = std::string(file.contentType);
        response.body = std::string(file.bytes);
        return response;
    }
    return Refusal(404, NotFoundReason(request.path));
}

}  // namespace chart
