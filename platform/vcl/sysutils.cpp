/*
 * Builds message texts from %s templates and supplies the system error descriptions and absolute
 * paths that go into them.
 */
#include "platform/vcl/sysutils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

std::string Format(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string result;
    result.reserve(format.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            // With no argument left the %s is dropped; surplus arguments are ignored.
            if (next != args.end()) result.append(*next++);
            ++i;
        } else {
            result.push_back(format[i]);
        }
    }
    return result;
}

std::string SysErrorMessage(int error)
{
    return std::strerror(error);
}

std::string ExpandFileName(const std::string& path)
{
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    // Resolves dots by text alone, so "/a/../b" becomes "/b" without following symbolic links.
    return absolute.lexically_normal().string();
}
