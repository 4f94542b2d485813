// A small JSON writer: objects and arrays in order, strings escaped, and
// text of the PNG's two encodings (Latin-1, UTF-8) as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pngtool {

// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);
// UTF-8 as it is, with each byte that is not part of a well-formed
// character (overlong forms, surrogates and code points past U+10FFFF
// included) replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

class Json {
public:
    // One value on one line: objects and arrays are opened and closed in
    // order, and each member is named before its value.
    Json& BeginObject();
    Json& EndObject();
    Json& BeginArray();
    Json& EndArray();
    Json& Key(std::string_view name);
    // UTF-8 text; ValidUtf8 first where it may not be.
    Json& String(std::string_view utf8);
    Json& Number(std::uint64_t value);
    Json& Number(std::int64_t value);
    // A number written as it is given (already valid JSON).
    Json& RawNumber(std::string_view digits);
    Json& Bool(bool value);
    Json& Null();
    const std::string& Text() const { return out_; }

private:
    void Separate();
    std::string out_;
    std::vector<bool> first_;  // per open container: no member yet
    bool afterKey_ = false;
};

}  // namespace pngtool
