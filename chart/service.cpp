// Handle: a request routed by the endpoint list; and the helpers every
// endpoint uses to read a form and to refuse.
#include "chart/service.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

#include "chart/endpoints.h"

namespace chart {

namespace {

// Walks the comma-separated list and drops blanks before an item: "GET, HEAD" gives "GET", then
// from at = 4 " HEAD", trimmed to "HEAD". The match is exact and case-sensitive; an empty list
// allows nothing.
bool Allows(std::string_view allow, std::string_view method)
{
    for (std::size_t at = 0; at < allow.size();) {
        std::size_t end = allow.find(',', at);
        if (end == std::string_view::npos) end = allow.size();
        std::string_view item = allow.substr(at, end - at);
        while (item.starts_with(' ')) item.remove_prefix(1);
        if (item == method) return true;
        at = end + 1;
    }
    return false;
}

// Gives 0 to 15, or -1 for any other character, which PercentDecode tests for before it combines
// two digits.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass that never rescans its output, so "%2541" becomes "%41" and not "A". The output is
// never longer than the input, hence the reserve.
std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            // "%4A" gives 4 * 16 + 10 = 74, the letter J; the two digits are then skipped here and
            // the '%' by the loop's own step.
            out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Splits before decoding, so an escaped '&' or '=' stays data, and only the first '=' of an item
// divides it: "a=1&&b=x%26y=z&c" gives a = "1", b = "x&y=z" and c = "". Repeated names are all
// kept, in order.
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view form)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t at = 0; at <= form.size();) {
        std::size_t end = form.find('&', at);
        if (end == std::string_view::npos) end = form.size();
        const std::string_view item = form.substr(at, end - at);
        const std::size_t equals = item.find('=');
        std::string name = PercentDecode(item.substr(0, equals));
        if (!name.empty())
            pairs.emplace_back(std::move(name), equals == std::string_view::npos ? std::string() : PercentDecode(item.substr(equals + 1)));
        at = end + 1;
    }
    return pairs;
}

Response Refusal(int status, std::string_view reason)
{
    Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body.reserve(reason.size() + 1);
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would turn into '?'.
    for (const char c : reason) response.body.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    response.body.push_back('\n');
    return response;
}

// The pointer leads into request.headers, so it is good only while the request lives and its
// headers stay unchanged.
const std::string* FindHeader(const Request& request, std::string_view name)
{
    for (const auto& [key, value] : request.headers)
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                       [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
            return &value;
    return nullptr;
}

Response Handle(const Request& request)
{
    try {
        // The first endpoint with the exact path decides: a method it lacks ends the search with
        // 405, and later entries are not tried.
        for (const Endpoint& endpoint : Endpoints()) {
            if (request.path != endpoint.path) continue;
            if (!Allows(endpoint.methods, request.method)) {
                Response response = Refusal(405, "method " + request.method + " is not allowed on " + request.path +
                                                     ": use " + std::string(endpoint.methods));
                response.headers.emplace_back("Allow", std::string(endpoint.methods));
                return response;
            }
            return endpoint.answer(request);
        }
        return Refusal(404, NotFoundReason(request.path));
    } catch (const std::exception& error) {
        return Refusal(500, std::string("the answer could not be made: ") + error.what());
    }
}

}  // namespace chart
