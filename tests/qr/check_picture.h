// The checks every drawn /qr picture must pass.
#pragma once

#include <string>

#include "chart/qr_request.h"

namespace qrtest {

// Tools found when the build was configured (empty when absent).
struct Tools {
    std::string zbarimg;
    std::string pngcheck;
    std::string rsvgConvert;
    std::string xmllint;
};
const Tools& FoundTools();

// The name of the first tool the format's checks need that is missing; empty
// when all are there.
std::string MissingToolFor(chart::QrFormat format);

// The picture is what the request asks for: its format and structure, its
// size, every pixel the colour its module has (the symbol encoded at the
// request's level, laid out centred in whole-pixel modules for PNG, scaled
// to the size for SVG), and zbarimg reads the request's text from it. Run
// inside a test; reports through GoogleTest.
void CheckPicture(const chart::QrRequest& request, const std::string& contentType, const std::string& body);

}  // namespace qrtest
