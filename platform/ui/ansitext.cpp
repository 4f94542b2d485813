/*
 * Decides whether a run of bytes is UTF-8 and brings it to UTF-8 if it is not, and separately
 * rewrites line ends. The validator's verdict alone picks the decoder's path: text that passes is
 * copied as it stands, and iconv is opened just for text that fails, with Windows-1251 as the
 * source. Nothing is kept between calls.
 */
#include "platform/ui/ansitext.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

#include "platform/vcl/sysutils.h"

namespace {

constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// Owns an iconv descriptor.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        // A failed iconv_open leaves no descriptor, and iconv_close must not be given its error
        // value.
        if (valid()) iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

// Empty input and plain ASCII pass. For the bytes D0 96 the lead gives 0x10 and the second byte
// 0x16, so the code is 0x10 * 64 + 0x16 = 0x416, which is above 0x80 and accepted.
bool IsValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The smallest code that needs this length. C0 80 decodes to 0, below 0x80, and is refused
        // as overlong.
        std::uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input fails here, before the loop below could read
        // past it. The subtraction cannot wrap because i is less than the size.
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string DecodeAnsiText(std::string_view bytes)
{
    if (IsValidUtf8(bytes)) {
        if (bytes.starts_with(Utf8ByteOrderMark)) bytes.remove_prefix(Utf8ByteOrderMark.size());
        return std::string(bytes);
    }

    Converter converter("UTF-8", "CP1251");
    if (!converter.valid()) throw EConvertError("Windows-1251 text cannot be converted on this system");
    std::string result;
    result.reserve(bytes.size() * 2);
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        // iconv moves in, inLeft, out and outLeft along as it works. When the buffer fills up it
        // reports E2BIG, and the next round goes on from the same input position with an empty
        // buffer.
        const std::size_t done = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        result.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done == static_cast<std::size_t>(-1) && errno == EILSEQ) {
            // The one byte Windows-1251 leaves undefined (0x98).
            result.append(ReplacementCharacter);
            ++in;
            --inLeft;
        } else if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            break;
        }
    }
    return result;
}

std::string AdjustLineBreaks(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            result += "\r\n";
            // The LF of a CR LF pair is skipped, otherwise the pair would count as two breaks.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            result += "\r\n";
        } else {
            result += c;
        }
    }
    return result;
}
