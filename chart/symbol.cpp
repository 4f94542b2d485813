#include "chart/symbol.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>

namespace chart {

namespace {

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

QRecLevel LibraryLevel(ErrorCorrection level)
{
    switch (level) {
    case ErrorCorrection::L: return QR_ECLEVEL_L;
    case ErrorCorrection::M: return QR_ECLEVEL_M;
    case ErrorCorrection::Q: return QR_ECLEVEL_Q;
    case ErrorCorrection::H: return QR_ECLEVEL_H;
    }
    return QR_ECLEVEL_L;
}

}  // namespace

char LevelLetter(ErrorCorrection level)
{
    // Relies on L, M, Q and H being numbered 0 to 3 in that order.
    return "LMQH"[static_cast<int>(level)];
}

EncodedSymbol EncodeSymbol(const std::string& data, ErrorCorrection level)
{
    // Text without NUL bytes may mix numeric, alphanumeric and byte segments,
    // which lets long digit strings fit; NUL bytes need the byte mode
    // throughout. The mixed modes are not always the smaller: each switch to
    // a run of digits and back costs room, and a text that mixes short runs
    // of digits into letters may then overflow where byte mode holds it
    // (2950 bytes of "x1234567y" at L), so byte mode is tried before refusing.
    const auto bytes = [&] {
        return QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                                 LibraryLevel(level));
    };
    errno = 0;
    std::unique_ptr<QRcode, QRcodeDeleter> code(data.find('\0') == std::string::npos
                                                     ? QRcode_encodeString(data.c_str(), 0, LibraryLevel(level), QR_MODE_8, 1)
                                                     : bytes());
    if (!code && errno == ERANGE && data.find('\0') == std::string::npos) {
        errno = 0;
        code.reset(bytes());
    }
    EncodedSymbol encoded;
    if (!code) {
        encoded.tooLong = errno == ERANGE;
        return encoded;
    }
    Symbol symbol;
    symbol.width = code->width;
    const std::size_t count = static_cast<std::size_t>(code->width) * code->width;
    symbol.modules.resize(count);
    for (std::size_t i = 0; i < count; ++i) symbol.modules[i] = code->data[i] & 1;
    encoded.symbol = std::move(symbol);
    return encoded;
}

}  // namespace chart
