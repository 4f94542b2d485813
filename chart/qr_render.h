// The pictures of /qr: the module matrix drawn as a two-colour PNG or as SVG.
#pragma once

#include <string>

#include "chart/qr_request.h"
#include "chart/symbol.h"

namespace chart {

// Either the picture with its media type, or the one-line reason there is
// none.
struct QrPicture {
    std::string contentType;
    std::string body;
    std::string error;
    bool refused = false;  // for the text or the size: the client's to mend
};

// Encodes the text at the request's level and draws it in the request's
// format. Safe to call from several threads at once.
QrPicture DrawQr(const QrRequest& request);

// The picture is size x size pixels of the light colour with the symbol
// centred, each module a square of moduleSize whole pixels: the largest that
// fits the symbol and the margin on both sides. 1-bit palette PNG, index 0
// light and 1 dark, with tRNS when either colour is not opaque.
std::string DrawQrPng(const Symbol& symbol, const QrRequest& request, int moduleSize);

// An SVG of size x size pixels whose user units are modules: a light
// rectangle over the symbol and its margin, and one path of the dark
// modules (stroked along each row), drawn with crisp edges so it scales
// without blur. A translucent dark colour is seen over the light one.
std::string DrawQrSvg(const Symbol& symbol, const QrRequest& request);

}  // namespace chart
