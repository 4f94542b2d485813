// A request's head as libmicrohttpd hands it over, and the heads refused
// before anything else is made of them: those two programs could frame
// differently (behind a proxy, the shapes of request smuggling), and queries
// of more parameters than the service reads.
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chart::server {

// One header line as the library hands it over.
struct Field {
    const char* name;
    std::size_t nameSize;
    const char* value;
    std::size_t valueSize;
};

// The header lines of the connection's request, in the order sent.
std::vector<Field> HeaderFields(MHD_Connection* connection);

// True when the field's name is the name, compared without regard to case.
bool SameName(const Field& field, std::string_view name);

// The request's Content-Length; nullopt when there is none or the library is
// to refuse it, UINT64_MAX when it is too large for 64 bits.
std::optional<std::uint64_t> ContentLength(MHD_Connection* connection);

// Why a request head is refused as framed ambiguously, or nullopt. uriEnd is
// where the library's copy of the URI ended (Exchange::uriEnd).
std::optional<std::string> FramingFault(MHD_Connection* connection, std::uintptr_t uriEnd, const char* method,
                                        const char* version, const std::vector<Field>& fields);

// Parameters of a query, as DecodeForm splits it.
std::size_t ParameterCount(std::string_view uri);

}  // namespace chart::server
