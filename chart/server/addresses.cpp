/*
 * Turns address text into socket addresses, and socket addresses into counting keys or log text.
 * ParseAddress decides what counts as an address; IsIpAddress and IsLoopback both go through it,
 * so they accept the same spellings. Nothing here does a name lookup or keeps state.
 */
#include "chart/server/addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "chart/server.h"

namespace chart::server {

bool ParseAddress(std::string address, sockaddr_storage& storage, socklen_t& length)
{
    // The brackets come off because inet_pton does not take them: [::1] is parsed as ::1. The
    // parameter is a copy, so the caller's text stays as it was.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    // Clears the port along with the rest; a caller that binds has to set its own afterwards.
    std::memset(&storage, 0, sizeof storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        // The family is written only after a successful parse, and it tells callers which sockaddr
        // type to read the storage as.
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

std::string AddressKey(const sockaddr* address)
{
    if (address && address->sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    }
    if (address && address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return std::string(reinterpret_cast<const char*>(v6.s6_addr) + 12, 4);
        return std::string(reinterpret_cast<const char*>(v6.s6_addr), sizeof v6.s6_addr);
    }
    return {};
}

std::string AddressText(const sockaddr* address)
{
    // Large enough for either family's text; the dash stays when the address is null or of another
    // family.
    char text[INET6_ADDRSTRLEN] = "-";
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace chart::server

namespace chart {

bool IsIpAddress(const std::string& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    return server::ParseAddress(address, storage, length);
}

bool IsLoopback(const std::string& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!server::ParseAddress(address, storage, length)) return false;
    if (storage.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr) >> 24) == 127;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.x.x
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace chart
