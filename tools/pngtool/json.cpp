/*
 * Writes JSON into one string and turns Latin-1 or doubtful bytes into UTF-8 for it. A value goes
 * through Separate, which decides on the comma from two pieces of state: first_, a stack with a
 * flag per open container, and afterKey_, set between a name and its value. Begin and End calls
 * must pair up, and inside an object Key comes before each value.
 */
#include "tools/pngtool/json.h"

#include <cstdio>

namespace pngtool {

namespace {

// Gives the shortest form of the code point: 0xE9 becomes C3 A9. Surrogates and codes past
// 0x10FFFF are not refused here, so callers must not pass them.
void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

constexpr std::uint32_t Replacement = 0xFFFD;

}  // namespace

// A Latin-1 byte is its own code point. Without the unsigned cast a negative char such as 0xE9
// would widen to 0xFFFFFFE9.
std::string Latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string ValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        // Smallest code that needs this length; E0 80 80 decodes to 0, below 0x800, and is refused
        // as overlong.
        std::uint32_t least = 0;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        }
        // A character cut off by the end fails here, before the loop could read past it.
        bool good = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                good = false;
                break;
            }
            code = code << 6 | (next & 0x3F);
        }
        good = good && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (good) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // One replacement for the lead byte; what follows is read afresh.
            AppendUtf8(out, Replacement);
            // Only the lead is passed, so E2 82 41 gives two U+FFFD and then A.
            ++i;
        }
    }
    return out;
}

void Json::Separate()
{
    // The value after a name takes no comma; the flag is used up so that the next name can get
    // one.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

Json& Json::BeginObject()
{
    // Before the push, so that the comma is decided by the enclosing container.
    Separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

Json& Json::EndObject()
{
    out_ += '}';
    first_.pop_back();
    return *this;
}

Json& Json::BeginArray()
{
    Separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Json& Json::EndArray()
{
    out_ += ']';
    first_.pop_back();
    return *this;
}

Json& Json::Key(std::string_view name)
{
    String(name);
    out_ += ':';
    // Set after String, whose own Separate would clear it and leave the value with a comma.
    afterKey_ = true;
    return *this;
}

Json& Json::String(std::string_view utf8)
{
    Separate();
    out_ += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out_ += escaped;
            } else {
                out_ += c;
            }
        }
    }
    out_ += '"';
    return *this;
}

Json& Json::Number(std::uint64_t value)
{
    Separate();
    out_ += std::to_string(value);
    return *this;
}

Json& Json::Number(std::int64_t value)
{
    Separate();
    out_ += std::to_string(value);
    return *this;
}

Json& Json::RawNumber(std::string_view digits)
{
    Separate();
    out_ += digits;
    return *this;
}

Json& Json::Bool(bool value)
{
    Separate();
    out_ += value ? "true" : "false";
    return *this;
}

Json& Json::Null()
{
    Separate();
    out_ += "null";
    return *this;
}

}  // namespace pngtool
