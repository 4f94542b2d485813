// Raising the library's errors from inside the core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pngmill/pngmill.hpp"

namespace pngmill::detail {

[[noreturn]] void Fail(ErrorCode code, std::string_view chunk = {}, std::uint64_t offset = 0, std::string detail = {});

// zlib's result code as errors spell it: "data error (-3)".
std::string ZlibResultText(int code);

}  // namespace pngmill::detail
