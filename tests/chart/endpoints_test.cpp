// The endpoint list: that Handle serves it as it says, that the page's
// embedded files are its page endpoints, and that every text listing the
// service's endpoints for people lists exactly these: qr-chart-server --help,
// its manual page, the README, docs/deploy.md with its nginx examples, and
// docs/architecture.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "chart/endpoints.h"
#include "chart/page_files.h"
#include "chart/service.h"
#include "tests/chart/server_process.h"

namespace {

// Path to methods; "" where a text names the path without its methods.
using Listing = std::map<std::string, std::string>;

std::vector<std::string> MethodsOf(std::string_view methods)
{
    std::vector<std::string> list;
    std::stringstream items{std::string(methods)};
    for (std::string item; std::getline(items, item, ',');) list.push_back(item.substr(item.find_first_not_of(' ')));
    return list;
}

Listing EndpointListing(bool withMethods)
{
    Listing listing;
    for (const chart::Endpoint& endpoint : chart::Endpoints())
        listing[std::string(endpoint.path)] = withMethods ? std::string(endpoint.methods) : "";
    return listing;
}

chart::Request RequestFor(std::string_view method, std::string_view path)
{
    chart::Request request;
    request.method = method;
    request.path = path;
    return request;
}

// --- the list and Handle ------------------------------------------------------------

TEST(EndpointList, PathsAreWholeAndOnceEachAndHeadGoesWithGet)
{
    std::set<std::string_view> paths;
    for (const chart::Endpoint& endpoint : chart::Endpoints()) {
        EXPECT_TRUE(endpoint.path.starts_with('/')) << endpoint.path;
        EXPECT_EQ(endpoint.path.find_first_of("?# "), std::string_view::npos) << endpoint.path;
        EXPECT_TRUE(paths.insert(endpoint.path).second) << endpoint.path << " is listed twice";
        EXPECT_NE(endpoint.answer, nullptr) << endpoint.path;
        EXPECT_FALSE(endpoint.summary.empty()) << endpoint.path;
        EXPECT_EQ(endpoint.summary.find('\n'), std::string_view::npos) << endpoint.path;
        const std::vector<std::string> methods = MethodsOf(endpoint.methods);
        const auto has = [&](const char* method) { return std::find(methods.begin(), methods.end(), method) != methods.end(); };
        EXPECT_EQ(has("GET"), has("HEAD")) << endpoint.path << ": " << endpoint.methods;
    }
}

TEST(EndpointList, HandleServesEachEndpointItsMethodsAndRefusesOthersWithAllow)
{
    const char* const methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    for (const chart::Endpoint& endpoint : chart::Endpoints()) {
        const std::vector<std::string> served = MethodsOf(endpoint.methods);
        for (const char* method : methods) {
            const chart::Response response = chart::Handle(RequestFor(method, endpoint.path));
            const bool allowed = std::find(served.begin(), served.end(), method) != served.end();
            std::string allow;
            for (const auto& [name, value] : response.headers)
                if (name == "Allow") allow = value;
            if (allowed) {
                // An endpoint may refuse an empty query (400), but it is reached.
                EXPECT_NE(response.status, 404) << method << " " << endpoint.path;
                EXPECT_NE(response.status, 405) << method << " " << endpoint.path;
            } else {
                EXPECT_EQ(response.status, 405) << method << " " << endpoint.path;
                EXPECT_EQ(allow, endpoint.methods) << method << " " << endpoint.path;
            }
        }
    }
}

// The 404 text is made from the list, and says what it said before the list.
TEST(EndpointList, NotFoundNamesThePageAndThePictures)
{
    EXPECT_EQ(chart::Handle(RequestFor("GET", "/nothing")).body,
              "not found: /nothing (the page is at /, the pictures at /chart and /qr)\n");
    const std::string reason = chart::NotFoundReason("/x");
    for (const chart::Endpoint& endpoint : chart::Endpoints()) {
        const bool named = reason.find(" " + std::string(endpoint.path) + ",") != std::string::npos ||
                           reason.find(" " + std::string(endpoint.path) + " ") != std::string::npos ||
                           reason.find(" " + std::string(endpoint.path) + ")") != std::string::npos;
        const bool shouldBe = endpoint.role == chart::EndpointRole::Page || endpoint.role == chart::EndpointRole::Picture;
        EXPECT_EQ(named, shouldBe) << endpoint.path << " in " << reason;
    }
}

// The page's files are embedded by a list in chart/CMakeLists.txt: each is
// served, and each path the page's handler serves has its file.
TEST(EndpointList, ThePageEndpointsAreExactlyThePagesFiles)
{
    std::set<std::string> files;
    for (const chart::PageFile& file : chart::PageFiles()) files.emplace(file.path);
    std::set<std::string> endpoints;
    for (const chart::Endpoint& endpoint : chart::Endpoints())
        if (endpoint.answer == &chart::AnswerPage) endpoints.emplace(endpoint.path);
    EXPECT_EQ(endpoints, files);
}

// --- the texts that list the endpoints ----------------------------------------------

std::string ReadSource(const std::string& relative)
{
    std::ifstream file(std::string(QR_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(file.is_open()) << relative;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The paragraph (up to an empty line) that begins with the text; empty when
// none does.
std::string ParagraphStartingWith(const std::string& text, const std::string& start)
{
    std::string paragraph;
    bool in = false;
    for (const std::string& line : Lines(text)) {
        if (!in && line.starts_with(start)) in = true;
        if (!in) continue;
        if (line.empty()) break;
        paragraph += line + "\n";
    }
    return paragraph;
}

bool IsMethod(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A methods list as Allow has it: "GET, HEAD, POST".
bool IsMethodList(std::string_view text)
{
    for (const std::string& method : MethodsOf(text))
        if (!IsMethod(method)) return false;
    return !text.empty() && !text.ends_with(' ') && !text.ends_with(',');
}

// The path of a text that is one: "/" and no blank after it.
std::optional<std::string> PathOf(std::string_view text)
{
    if (!text.starts_with('/') || text.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

// Paths in backquotes, alone or after a method: `/qr`, `GET /healthz`.
Listing QuotedPaths(const std::string& text)
{
    Listing listing;
    for (std::size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
        const std::size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        std::string_view span = std::string_view(text).substr(open + 1, close - open - 1);
        const std::size_t blank = span.find(' ');
        if (blank != std::string_view::npos && IsMethod(span.substr(0, blank))) span.remove_prefix(blank + 1);
        if (const std::optional<std::string> path = PathOf(span)) listing[*path] = "";
        open = close + 1;
    }
    return listing;
}

// qr-chart-server --help: "  /PATH  METHODS  summary" lines.
Listing FromHelp()
{
    const chart_test::Finished help = chart_test::RunProgram({QR_CHART_SERVER, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    Listing listing;
    for (const std::string& line : Lines(help.output)) {
        if (!line.starts_with("  /")) continue;
        const std::size_t pathEnd = line.find(' ', 2);
        const std::size_t methods = line.find_first_not_of(' ', pathEnd);
        const std::size_t methodsEnd = line.find("  ", methods);
        if (pathEnd == std::string::npos || methods == std::string::npos || methodsEnd == std::string::npos) continue;
        const std::string path = line.substr(2, pathEnd - 2);
        const std::string list = line.substr(methods, methodsEnd - methods);
        if (IsMethodList(list)) listing[path] = list;
    }
    return listing;
}

// The manual page's ENDPOINTS section: '.BR /PATH " (METHODS)"' items.
Listing FromManPage()
{
    Listing listing;
    bool in = false;
    for (const std::string& line : Lines(ReadSource("packaging/man/qr-chart-server.1"))) {
        if (line.starts_with(".SH")) in = line == ".SH ENDPOINTS";
        if (!in || !line.starts_with(".BR /") || !line.ends_with(")\"")) continue;
        const std::size_t pathEnd = line.find(" \" (");
        if (pathEnd == std::string::npos) continue;
        const std::size_t methods = pathEnd + 4;
        const std::optional<std::string> path = PathOf(std::string_view(line).substr(4, pathEnd - 4));
        const std::string list = line.substr(methods, line.size() - 2 - methods);
        if (path && IsMethodList(list)) listing[*path] = list;
    }
    return listing;
}

// The README's table of them: "| `/PATH` | METHODS | ... |" under a
// "| path | methods |" head.
Listing FromReadme()
{
    Listing listing;
    bool in = false;
    for (const std::string& line : Lines(ReadSource("README.md"))) {
        const std::string_view row = std::string_view(line).substr(std::min(line.size(), line.find_first_not_of(' ')));
        if (row.starts_with("| path | methods |")) in = true;
        else if (!row.starts_with('|')) in = false;
        if (!in || !row.starts_with("| `/")) continue;
        const std::size_t pathEnd = row.find("` | ");
        if (pathEnd == std::string_view::npos) continue;
        const std::size_t methods = pathEnd + 4;
        const std::size_t methodsEnd = row.find(" |", methods);
        if (methodsEnd == std::string_view::npos) continue;
        const std::optional<std::string> path = PathOf(row.substr(3, pathEnd - 3));
        const std::string list(row.substr(methods, methodsEnd - methods));
        if (path && IsMethodList(list)) listing[*path] = list;
    }
    return listing;
}

// docs/deploy.md's first paragraph says what the service serves.
Listing FromDeployNotes()
{
    return QuotedPaths(ParagraphStartingWith(ReadSource("docs/deploy.md"), "`qr-chart-server` serves"));
}

// docs/architecture.md's paragraph on chart/.
Listing FromArchitecture()
{
    return QuotedPaths(ParagraphStartingWith(ReadSource("docs/architecture.md"), "**`chart/`**"));
}

// Every string an nginx location regex of the simple kind matches: literal
// characters, backslash escapes, and groups of literal alternatives, each
// group optionally followed by '?', between ^ and $. nullopt for any other.
std::optional<std::set<std::string>> Expand(const std::string& pattern)
{
    if (pattern.size() < 2 || pattern.front() != '^' || pattern.back() != '$') return std::nullopt;
    const std::string body = pattern.substr(1, pattern.size() - 2);
    const auto literal = [](const std::string& text) -> std::optional<std::string> {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) out.push_back(text[++i]);
            else if (std::string_view("\\.[]()*+?{}|^$").find(text[i]) != std::string_view::npos) return std::nullopt;
            else out.push_back(text[i]);
        }
        return out;
    };
    std::set<std::string> matched{""};
    for (std::size_t i = 0; i < body.size();) {
        std::vector<std::string> alternatives;
        if (body[i] == '(') {
            const std::size_t close = body.find(')', i);
            if (close == std::string::npos) return std::nullopt;
            std::stringstream group(body.substr(i + 1, close - i - 1));
            for (std::string alternative; std::getline(group, alternative, '|');) {
                const std::optional<std::string> text = literal(alternative);
                if (!text) return std::nullopt;
                alternatives.push_back(*text);
            }
            i = close + 1;
            if (i < body.size() && body[i] == '?') {
                alternatives.push_back("");
                ++i;
            }
        } else {
            const std::size_t length = body[i] == '\\' ? 2 : 1;
            const std::optional<std::string> text = literal(body.substr(i, length));
            if (!text) return std::nullopt;
            alternatives.push_back(*text);
            i += length;
        }
        std::set<std::string> longer;
        for (const std::string& start : matched)
            for (const std::string& alternative : alternatives) longer.insert(start + alternative);
        matched = std::move(longer);
    }
    return matched;
}

// The words of an nginx configuration, its comments left out, with "{",
// "}" and ";" words of their own.
std::vector<std::string> NginxWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool comment = false;
    for (const char c : text + "\n") {
        if (comment) {
            comment = c != '\n';
            continue;
        }
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool single = c == '{' || c == '}' || c == ';';
        if ((blank || single || c == '#') && !word.empty()) {
            words.push_back(word);
            word.clear();
        }
        if (c == '#') comment = true;
        else if (single) words.emplace_back(1, c);
        else if (!blank) word.push_back(c);
    }
    return words;
}

// The paths an nginx configuration passes to the service by exact (=) or
// regex (~) locations; prefix locations pass whatever lies under them and
// name no path. nullopt when it has no location of either kind.
std::optional<Listing> FromNginx(const std::string& relative)
{
    const std::vector<std::string> words = NginxWords(ReadSource(relative));
    Listing listing;
    bool any = false;
    for (std::size_t i = 0; i + 3 < words.size(); ++i) {
        if (words[i] != "location" || (words[i + 1] != "=" && words[i + 1] != "~")) continue;
        const std::string& modifier = words[i + 1];
        const std::string& pattern = words[i + 2];
        any = true;
        EXPECT_EQ(words[i + 3], "{") << relative << ": location " << modifier << " " << pattern;
        bool proxied = false;
        for (std::size_t j = i + 4, depth = 1; j < words.size() && depth > 0; ++j) {
            if (words[j] == "{") ++depth;
            if (words[j] == "}") --depth;
            if (words[j] == "proxy_pass") proxied = true;
        }
        if (!proxied) continue;
        if (modifier == "=") {
            listing[pattern] = "";
            continue;
        }
        const std::optional<std::set<std::string>> paths = Expand(pattern);
        if (!paths) {
            ADD_FAILURE() << relative << ": location ~ " << pattern
                          << " is not of the simple kind this test reads (literals and (a|b) groups between ^ and $)";
            continue;
        }
        for (const std::string& path : *paths) listing[path] = "";
    }
    if (!any) return std::nullopt;
    return listing;
}

TEST(EndpointDocs, NginxLocationRegexesAreReadAsNginxMatchesThem)
{
    EXPECT_EQ(Expand("^/(chart|qr)$"), (std::set<std::string>{"/chart", "/qr"}));
    EXPECT_EQ(Expand("^/(page\\.css|page\\.js)?$"), (std::set<std::string>{"/", "/page.css", "/page.js"}));
    EXPECT_EQ(Expand("^/healthz$"), (std::set<std::string>{"/healthz"}));
    EXPECT_EQ(Expand("^/a(b|c)d(e)?$"), (std::set<std::string>{"/abd", "/acd", "/abde", "/acde"}));
    for (const char* unread : {"/chart", "^/chart", "^/.*$", "^/(a|b$", "^/[a-z]+$", "^/page.css$", "^/(a(b|c))$"})
        EXPECT_EQ(Expand(unread), std::nullopt) << unread;
}

struct Document {
    std::string name;
    Listing (*read)();
    bool withMethods;
};

TEST(EndpointDocs, EachTextListsEveryEndpointAndNoOther)
{
    const Document documents[] = {
        {"qr-chart-server --help", FromHelp, true},
        {"packaging/man/qr-chart-server.1, ENDPOINTS", FromManPage, true},
        {"README.md, the table of qr-chart-server's paths", FromReadme, true},
        {"docs/deploy.md, its first paragraph", FromDeployNotes, false},
        {"docs/architecture.md, the chart/ paragraph", FromArchitecture, false},
    };
    for (const Document& document : documents)
        EXPECT_EQ(document.read(), EndpointListing(document.withMethods))
            << document.name << " lists other paths (or methods) than chart/endpoints.cpp";
}

TEST(EndpointDocs, NginxExamplesPassEveryEndpointAndNoOther)
{
    int read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QR_SOURCE_DIR) + "/docs/deploy")) {
        if (entry.path().extension() != ".conf") continue;
        const std::string relative = "docs/deploy/" + entry.path().filename().string();
        const std::optional<Listing> listing = FromNginx(relative);
        if (!listing) continue;  // a prefix passed whole, such as nginx-qr-service-prefix.conf
        ++read;
        EXPECT_EQ(*listing, EndpointListing(false)) << relative << " passes other paths than chart/endpoints.cpp";
    }
    EXPECT_GE(read, 1) << "no example in docs/deploy names the service's paths";
}

}  // namespace
