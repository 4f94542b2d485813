// The chart library in process: Handle without a transport, and Server over
// loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "chart/server.h"
#include "chart/service.h"
#include "tests/chart/raw_http.h"

namespace {

using chart::Handle;
using chart::Request;
using chart::Response;

// Compares names exactly, case included, and returns the first match. A missing header gives an
// empty string, so comparing with "" is how the tests check that a header is absent.
std::string HeaderOf(const Response& response, const std::string& name)
{
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

// Builds a request as Handle takes it, with the query already split and decoded; no socket or HTTP
// parsing is involved.
Request Get(const std::string& path, std::vector<std::pair<std::string, std::string>> query = {})
{
    Request request;
    request.method = "GET";
    request.path = path;
    request.query = std::move(query);
    return request;
}

// A complete, valid chart query shared by the tests; a test that needs another method or extra
// headers changes its own Request.
const std::vector<std::pair<std::string, std::string>> Abc = {{"cht", "qr"}, {"chs", "100x100"}, {"chl", "abc"}};

TEST(Handle, RoutesByPathAndMethod)
{
    // An empty allow means that the answer must carry no Allow header, which holds for the 200 and
    // 404 rows. The 405 rows fix the exact list and its order.
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string allow;
    } cases[] = {
        {"GET", "/chart", 200, ""},
        {"HEAD", "/chart", 200, ""},
        {"POST", "/chart", 200, ""},
        {"PUT", "/chart", 405, "GET, HEAD, POST"},
        {"DELETE", "/chart", 405, "GET, HEAD, POST"},
        {"OPTIONS", "/chart", 405, "GET, HEAD, POST"},
        {"GET", "/healthz", 200, ""},
        {"POST", "/healthz", 405, "GET, HEAD"},
        {"GET", "/", 200, ""},
        {"HEAD", "/", 200, ""},
        {"POST", "/", 405, "GET, HEAD"},
        {"GET", "/page.js", 200, ""},
        {"PUT", "/page.css", 405, "GET, HEAD"},
        {"GET", "/index.html", 404, ""},
        {"GET", "/page.js/", 404, ""},
        {"GET", "/chart/", 404, ""},
    };
    for (const Case& c : cases) {
        // The chart query goes to each path, so the rows for the page and the health check also
        // show that unneeded parameters do no harm there.
        Request request = Get(c.path, Abc);
        request.method = c.method;
        const Response response = Handle(request);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << ": " << response.body;
        EXPECT_EQ(HeaderOf(response, "Allow"), c.allow) << c.method << " " << c.path;
    }
}

TEST(Handle, PostReadsTheFormBodyAndTheQuery)
{
    Request request;
    request.method = "POST";
    request.path = "/chart";
    // The parameters are split on purpose: cht is in the query, chs and chl in the body. Status
    // 200 for an image shows that the two sources are combined.
    request.query = {{"cht", "qr"}};
    request.contentType = "application/x-www-form-urlencoded";
    request.body = "chs=50x50&chl=a+b%26c";
    const Response response = Handle(request);
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.contentType, "image/png");
    EXPECT_EQ(HeaderOf(response, "ETag"), "") << "POST answers are not cached";
}

TEST(Handle, GetAnswersCarryAStrongTagAndRepeatsGet304)
{
    const Response first = Handle(Get("/chart", Abc));
    ASSERT_EQ(first.status, 200);
    const std::string tag = HeaderOf(first, "ETag");
    // A strong tag starts directly with a quote, where a weak one would start with W/. The size
    // check rules out a pair of quotes with nothing between them.
    ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
    EXPECT_NE(HeaderOf(first, "Cache-Control").find("max-age="), std::string::npos);

    // The same request in another order and spelling names the same picture.
    Request same = Get("/chart", {{"chl", "abc"}, {"chs", "100x100"}, {"cht", "qr"}, {"chld", "L|4"}});
    // Here chld=L|4 is spelled out while Abc leaves it away, so equal tags require that the tag be
    // made from the settings in effect, defaults included, and not from the query text.
    EXPECT_EQ(HeaderOf(Handle(same), "ETag"), tag);
    Request other = Get("/chart", {{"chl", "abd"}, {"chs", "100x100"}, {"cht", "qr"}});
    EXPECT_NE(HeaderOf(Handle(other), "ETag"), tag);

    // The four forms are the tag alone, the tag second in a list, its weak spelling and the
    // wildcard. Each must match, since If-None-Match compares tags weakly.
    for (const std::string& ifNoneMatch : {tag, "\"x\", " + tag, "W/" + tag, std::string("*")}) {
        Request again = Get("/chart", Abc);
        // The name is lower case here and mixed case in the stale request below, so the lookup of
        // request headers has to ignore case.
        again.headers = {{"if-none-match", ifNoneMatch}};
        const Response notModified = Handle(again);
        EXPECT_EQ(notModified.status, 304) << ifNoneMatch;
        EXPECT_TRUE(notModified.body.empty());
        EXPECT_EQ(HeaderOf(notModified, "ETag"), tag);
    }
    Request stale = Get("/chart", Abc);
    stale.headers = {{"If-None-Match", "\"0000\""}};
    EXPECT_EQ(Handle(stale).status, 200);
}

TEST(Handle, ReasonsStayOneLine)
{
    const Response response = Handle(Get("/a\r\nSet-Cookie: x"));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body.find('\r'), std::string::npos);
    // The first line feed must be the last byte: the reason ends its line, and the CR and LF from
    // the path don't reach the body.
    EXPECT_EQ(response.body.find('\n'), response.body.size() - 1);
}

TEST(Handle, HealthSaysOk)
{
    const Response response = Handle(Get("/healthz"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ok\n");
}

// The page and its two files: what a browser needs to load them, and to
// run nothing but them.
TEST(Page, ServesItsFilesWithTheirTypesTagsAndAStrictPolicy)
{
    // Compared as a whole string, so a change to the served policy, even in the order of its
    // directives, has to be made here too.
    const std::string policy =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    struct Case {
        std::string path;
        std::string contentType;
        std::string begins;
    } cases[] = {
        {"/", "text/html; charset=utf-8", "<!DOCTYPE html>"},
        {"/page.css", "text/css; charset=utf-8", "/*"},
        {"/page.js", "text/javascript; charset=utf-8", "//"},
    };
    std::set<std::string> tags;
    for (const Case& c : cases) {
        const Response response = Handle(Get(c.path, {{"text", "ignored"}}));
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.contentType, c.contentType) << c.path;
        EXPECT_TRUE(response.body.starts_with(c.begins)) << c.path << ": " << response.body.substr(0, 40);
        EXPECT_EQ(HeaderOf(response, "Content-Security-Policy"), policy) << c.path;
        // no-cache lets a browser keep the file but makes it ask again before each use, unlike
        // chart pictures, which carry a max-age.
        EXPECT_EQ(HeaderOf(response, "Cache-Control"), "no-cache") << c.path;
        EXPECT_EQ(HeaderOf(response, "X-Content-Type-Options"), "nosniff") << c.path;
        const std::string tag = HeaderOf(response, "ETag");
        EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << c.path << ": " << tag;
        // The set drops duplicates, so its size falls below 3 if two files share a tag.
        tags.insert(tag);
        // Every address in the page is relative to where it is served, so
        // that it works under a proxy's prefix, and none names another host.
        EXPECT_EQ(response.body.find("://"), std::string::npos) << c.path;
    }
    EXPECT_EQ(tags.size(), 3u) << "each file has a tag of its own";
}

TEST(Page, RefersOnlyToItsOwnFilesAndQr)
{
    const std::string html = Handle(Get("/")).body;
    std::vector<std::string> references;
    // Collects the text between the quotes after each src and href: for src="page.js" the start
    // lies five characters past the match, and page.js is kept.
    for (const std::string attribute : {"src=\"", "href=\""})
        for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
            const std::size_t start = at + attribute.size();
            references.push_back(html.substr(start, html.find('"', start) - start));
        }
    // Sorting makes the comparison independent of the order in the page, but a reference used
    // twice would still show up as an extra entry.
    std::sort(references.begin(), references.end());
    EXPECT_EQ(references, (std::vector<std::string>{"data:,", "page.css", "page.js"}));
    // The script asks the service by a relative address and by no other.
    const std::string script = Handle(Get("/page.js")).body;
    EXPECT_NE(script.find("\"qr?\""), std::string::npos);
    // The first four would start an address at the host's root or name another host, losing a
    // proxy's prefix; the last three are other ways for a script to open connections.
    for (const char* absolute : {"\"/qr", "'/qr", "`/qr", "\"//", "XMLHttpRequest", "WebSocket", "EventSource"})
        EXPECT_EQ(script.find(absolute), std::string::npos) << absolute;
}

TEST(Page, RevalidationGets304)
{
    for (const std::string path : {"/", "/page.css", "/page.js"}) {
        const std::string tag = HeaderOf(Handle(Get(path)), "ETag");
        // The same four If-None-Match forms as for pictures; the 304 must repeat the tag and the
        // cache rule, not just leave out the body.
        for (const std::string& ifNoneMatch : {tag, "\"other\", " + tag, "W/" + tag, std::string("*")}) {
            Request again = Get(path);
            again.headers = {{"If-None-Match", ifNoneMatch}};
            const Response notModified = Handle(again);
            EXPECT_EQ(notModified.status, 304) << path << " " << ifNoneMatch;
            EXPECT_TRUE(notModified.body.empty()) << path;
            EXPECT_EQ(HeaderOf(notModified, "ETag"), tag) << path;
            EXPECT_EQ(HeaderOf(notModified, "Cache-Control"), "no-cache") << path;
        }
        Request stale = Get(path);
        stale.headers = {{"If-None-Match", "\"0123\""}};
        EXPECT_EQ(Handle(stale).status, 200) << path;
    }
}

TEST(DecodeForm, SplitsAndDecodes)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A name without "=" gets an empty value, while "=v" and the empty piece in "&&" are dropped.
    // Malformed escapes such as %zz and a cut-off %4 stay as written.
    EXPECT_EQ(chart::DecodeForm("a=1&b=x+y%26z&c&=v&&d=%zz%4"),
              (Pairs{{"a", "1"}, {"b", "x y&z"}, {"c", ""}, {"d", "%zz%4"}}));
    // Only the first "=" separates name from value, so "e=a=b" gives the value "a=b".
    EXPECT_EQ(chart::DecodeForm("chld=L|4&e=a=b"), (Pairs{{"chld", "L|4"}, {"e", "a=b"}}));
    EXPECT_EQ(chart::DecodeForm(""), Pairs{});
}

TEST(Server, ServesOnAFreeLoopbackPort)
{
    const std::unique_ptr<chart::Server> server = chart::Server::Start({});
    ASSERT_GT(server->Port(), 0);
    EXPECT_EQ(server->BaseUrl(), "http://127.0.0.1:" + std::to_string(server->Port()));
    const chart_test::Answer answer = chart_test::Ask(server->Port(), false, "", "/healthz");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "ok\n");
    server->Stop();
    // Stop must be harmless when repeated, and Port() must still give the old number afterwards,
    // as the next line connects to it.
    server->Stop();
    EXPECT_FALSE(chart_test::Connection(server->Port()).Connected()) << "still accepting after Stop";
}

TEST(Server, ServesOnIpv6Loopback)
{
    chart::ServerOptions options;
    options.bind = "::1";
    std::unique_ptr<chart::Server> server;
    // A machine without IPv6 makes Start throw, which skips the test instead of failing it.
    try {
        server = chart::Server::Start(options);
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
    }
    EXPECT_EQ(server->BaseUrl(), "http://[::1]:" + std::to_string(server->Port()));
    // Ask and Exchange connect over IPv4, so this test drives an IPv6 Connection itself.
    chart_test::Connection connection(server->Port(), true);
    ASSERT_TRUE(connection.Connected());
    connection.Send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    connection.ReadUntilClosed(5000);
    EXPECT_TRUE(connection.Received().starts_with("HTTP/1.1 200")) << connection.Received();
}

TEST(Server, StartSaysWhyItCannotListen)
{
    // Must stay alive through the second Start, because it is what keeps the port occupied.
    const std::unique_ptr<chart::Server> first = chart::Server::Start({});
    chart::ServerOptions same;
    same.port = first->Port();
    try {
        chart::Server::Start(same);
        FAIL() << "a second server on the same port";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
    }
    chart::ServerOptions notAnAddress;
    // bind takes a numeric address; a host name is refused, even one that usually means loopback.
    notAnAddress.bind = "localhost";
    EXPECT_THROW(chart::Server::Start(notAnAddress), std::runtime_error);
}

TEST(Server, LoopbackAddresses)
{
    // Loopback covers the whole 127 block, the IPv6 address with or without brackets, and an IPv4
    // loopback address mapped into IPv6.
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(chart::IsLoopback(address)) << address;
        EXPECT_TRUE(chart::IsIpAddress(address)) << address;
    }
    // The wildcard addresses are valid but not loopback, since a server bound to them listens on
    // the other interfaces as well.
    for (const char* address : {"0.0.0.0", "::", "192.168.1.2", "10.0.0.1"}) {
        EXPECT_FALSE(chart::IsLoopback(address)) << address;
        EXPECT_TRUE(chart::IsIpAddress(address)) << address;
    }
    // Names, an empty text, an address with a port and an unclosed bracket are not addresses, so
    // both functions must answer false.
    for (const char* address : {"localhost", "", "example.org", "127.0.0.1:80", "[::1"}) {
        EXPECT_FALSE(chart::IsLoopback(address)) << address;
        EXPECT_FALSE(chart::IsIpAddress(address)) << address;
    }
}

}  // namespace
