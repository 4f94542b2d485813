// 8-bit text as the program reads it from files: UTF-8, the locale's code
// page, or Windows-1251, the code page of the program's Bulgarian texts, when
// the bytes are not valid UTF-8.
#pragma once

#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view bytes);
// The text as UTF-8. A leading UTF-8 byte order mark is dropped; bytes that
// Windows-1251 leaves undefined become U+FFFD.
std::string DecodeAnsiText(std::string_view bytes);
// Every line break (CR LF, a lone CR, a lone LF) as CR LF.
std::string AdjustLineBreaks(std::string_view text);
