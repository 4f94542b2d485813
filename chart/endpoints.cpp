/*
 * Holds the constant table that ties each path to its methods, role, help texts and handler, and
 * builds the 404 reason from the same table. Because the paths in that reason are looked up by
 * role, a new page or picture endpoint shows up in it without further edits.
 */
#include "chart/endpoints.h"

#include <vector>

namespace chart {

namespace {

// These texts are only for display: the parser keeps its own limits and defaults, so a change
// there has to be repeated here.
constexpr ParameterHelp ChartParameters[] = {
    {"cht=qr", "the chart type (the only one served)"},
    {"chs=WIDTHxHEIGHT", "the picture size, each 1 to 1000 pixels"},
    {"chl=TEXT", "the text to encode, UTF-8"},
    {"chld=L|M|Q|H[|MARGIN]", "error correction level and margin in modules (L|4)"},
    {"choe=UTF-8|ISO-8859-1", "the bytes the symbol holds (UTF-8)"},
};

constexpr ParameterHelp QrParameters[] = {
    {"text=TEXT", "the text to encode, UTF-8"},
    {"size=PIXELS", "the picture's side, 1 to 1000 (150)"},
    {"margin=MODULES", "the quiet zone, 0 to 100 (4)"},
    {"ecLevel=L|M|Q|H", "error correction level (M)"},
    {"dark=RRGGBB[AA]", "the modules' colour (000000)"},
    {"light=RRGGBB[AA]", "the background colour (ffffff)"},
    {"format=png|svg", "the picture's format (png)"},
};

// The parameter arrays are viewed, not copied, so they need static storage like the list itself.
// AnswerPage serves three paths and finds its file by the request's path, so a page path listed
// here also needs an entry in PageFiles().
constexpr Endpoint List[] = {
    {"/chart", "GET, HEAD, POST", EndpointRole::Picture, "QR codes as PNG pictures, with the chart API's parameters",
     AnswerChart, ChartParameters},
    {"/qr", "GET, HEAD, POST", EndpointRole::Picture, "QR codes as PNG or SVG pictures, with QuickChart's parameters",
     AnswerQr, QrParameters},
    {"/", "GET, HEAD", EndpointRole::Page, "a page for people over /qr: open the address in a browser", AnswerPage, {}},
    {"/page.css", "GET, HEAD", EndpointRole::PageFile, "the page's style sheet", AnswerPage, {}},
    {"/page.js", "GET, HEAD", EndpointRole::PageFile, "the page's script", AnswerPage, {}},
    {"/healthz", "GET, HEAD", EndpointRole::Probe, "\"ok\" while the service runs", AnswerHealth, {}},
};

// "a", "a and b", "a, b and c".
std::string PathsOf(EndpointRole role)
{
    // The matching paths are collected first because the separator depends on which one is last:
    // two pictures give "/chart and /qr", the single page just "/".
    std::vector<std::string_view> paths;
    for (const Endpoint& endpoint : List)
        if (endpoint.role == role) paths.push_back(endpoint.path);
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text += i + 1 == paths.size() ? " and " : ", ";
        text += paths[i];
    }
    return text;
}

}  // namespace

std::span<const Endpoint> Endpoints()
{
    // The span views the constant array, so it stays valid for as long as the program runs.
    return List;
}

std::string NotFoundReason(std::string_view path)
{
    // For "/x" this gives "not found: /x (the page is at /, the pictures at /chart and /qr)".
    return "not found: " + std::string(path) + " (the page is at " + PathsOf(EndpointRole::Page) +
           ", the pictures at " + PathsOf(EndpointRole::Picture) + ")";
}

}  // namespace chart
