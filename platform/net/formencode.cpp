/*
 * Builds a form value in one pass over the bytes, sorting each into kept, space or escaped.
 */
#include "platform/net/formencode.h"

namespace {

bool KeptAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

std::string FormUrlEncode(std::string_view bytes)
{
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, every byte escaped to three characters, so appending never
    // reallocates.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside HexDigits;
        // unsigned, 0xE9 splits into 14 and 9, giving "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (KeptAsIs(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HexDigits[c >> 4]);
            out.push_back(HexDigits[c & 0x0F]);
        }
    }
    return out;
}
