// Form encoding of request bodies.
#pragma once

#include <string>
#include <string_view>

// The bytes as a value of an application/x-www-form-urlencoded body: ASCII
// letters and digits and "*", "-", ".", "_" stay as they are, a space becomes
// "+", and every other byte, line breaks included, becomes "%" and its value
// as two upper-case hexadecimal digits. "a b&c" gives "a+b%26c".
std::string FormUrlEncode(std::string_view bytes);
