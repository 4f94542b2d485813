// The service's page, built into the program: its HTML, CSS and JavaScript
// are real files in chart/page/, turned into a source file at build time
// (chart/page/embed.cmake), so there is nothing to install beside the program.
#pragma once

#include <span>
#include <string_view>

namespace chart {

struct PageFile {
    std::string_view path;         // where it is served: "/", "/page.css", "/page.js"
    std::string_view contentType;
    std::string_view tag;          // a strong entity tag: a hash of the bytes, quoted
    std::string_view bytes;
};

std::span<const PageFile> PageFiles();

}  // namespace chart
