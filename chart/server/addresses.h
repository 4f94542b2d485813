// Socket addresses as the server meets them: the text it is told to bind to,
// a client's address as the key its connections are counted under, and as
// the text the access log shows. Names are never looked up: a server that
// resolved them would start differently with each resolver's answer.
#pragma once

#include <sys/socket.h>

#include <string>

namespace chart::server {

// An IPv4 or IPv6 address (IPv6 in brackets or not) as a socket address with
// port 0; false when the text is neither.
bool ParseAddress(std::string address, sockaddr_storage& storage, socklen_t& length);

// A client's address as a key for counting its connections: its 4 or 16
// bytes, an IPv4 address mapped into IPv6 as the IPv4 one. Empty for an
// address of another family, or none.
std::string AddressKey(const sockaddr* address);

// The address as text ("127.0.0.1", "::1"); "-" when there is none.
std::string AddressText(const sockaddr* address);

}  // namespace chart::server
