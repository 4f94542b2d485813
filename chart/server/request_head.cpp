#include "chart/server/request_head.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace chart::server {

namespace {

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// True when bytes of the head were left out of what the library handed
// over. It ends a field's value at a NUL byte and shows nothing of the rest
// of that line; it parses the head in place, so the request line's parts and
// the fields lie in its buffer in the order sent, and a gap between one and
// the next wider than the separator the format puts there is bytes it did
// not show: one blank between the URI and the version, a line end (LF or CR
// LF) between a line's end and the next name, a line end and the empty line
// at the end of the head. A buffer laid out otherwise proves nothing, and
// nothing is refused for it.
bool HidesBytes(std::uintptr_t uriEnd, const char* method, const char* version, std::size_t headSize,
                const std::vector<Field>& fields)
{
    const auto at = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t start = at(method);
    const std::uintptr_t end = start + headSize;
    const std::uintptr_t versionStart = at(version);
    if (uriEnd < start || versionStart < uriEnd || versionStart > end) return false;
    bool hidden = versionStart - uriEnd > 1;
    std::uintptr_t lineEnd = versionStart + std::strlen(version);
    for (const Field& field : fields) {
        const std::uintptr_t name = at(field.name);
        const std::uintptr_t value = at(field.value);
        if (name < lineEnd || value < name + field.nameSize || value + field.valueSize > end) return false;
        hidden = hidden || name - lineEnd > 2;
        lineEnd = value + field.valueSize;
    }
    if (lineEnd > end) return false;
    return hidden || end - lineEnd > 4;
}

}  // namespace

std::vector<Field> HeaderFields(MHD_Connection* connection)
{
    std::vector<Field> fields;
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* name, std::size_t nameSize, const char* value,
           std::size_t valueSize) -> MHD_Result {
            static_cast<std::vector<Field>*>(cls)->push_back({name, nameSize, value ? value : "", value ? valueSize : 0});
            return MHD_YES;
        },
        &fields);
    return fields;
}

bool SameName(const Field& field, std::string_view name)
{
    return field.nameSize == name.size() && strncasecmp(field.name, name.data(), name.size()) == 0;
}

std::optional<std::uint64_t> ContentLength(MHD_Connection* connection)
{
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!value) return std::nullopt;
    std::uint64_t length = 0;
    const char* end = value + std::strlen(value);
    const auto [stop, error] = std::from_chars(value, end, length);
    // An unreadable length is the server library's to refuse; a number too
    // large for 64 bits is certainly too large for us.
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    if (error != std::errc() || stop != end) return std::nullopt;
    return length;
}

// Behind a proxy these are the shapes of request smuggling: two programs
// that frame the same bytes differently see different requests.
std::optional<std::string> FramingFault(MHD_Connection* connection, std::uintptr_t uriEnd, const char* method,
                                        const char* version, const std::vector<Field>& fields)
{
    int hosts = 0;
    int encodings = 0;
    std::optional<std::string_view> length;
    bool lengthsDisagree = false;
    std::string_view encoding;
    for (const Field& field : fields) {
        const std::string_view name(field.name, field.nameSize);
        const std::string_view value(field.value, field.valueSize);
        // The library ends a line at LF alone, so a CR of no CR LF stays in
        // the field, where another program may take it for a line end.
        if (name.find('\r') != std::string_view::npos || value.find('\r') != std::string_view::npos)
            return "a header holds a CR that ends no line";
        if (SameName(field, MHD_HTTP_HEADER_HOST)) ++hosts;
        if (SameName(field, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
            ++encodings;
            encoding = Trimmed(value);
        }
        if (SameName(field, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            if (length && *length != Trimmed(value)) lengthsDisagree = true;
            length = Trimmed(value);
        }
    }
    const MHD_ConnectionInfo* head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (head && HidesBytes(uriEnd, method, version, head->header_size, fields))
        return "the request head holds a NUL byte";
    if (lengthsDisagree) return "the request has Content-Length headers that disagree";
    if (encodings > 0 && length) return "the request has both Transfer-Encoding and Content-Length";
    const bool chunked = encoding.size() == 7 && strncasecmp(encoding.data(), "chunked", 7) == 0;
    if (encodings > 1 || (encodings == 1 && !chunked)) return "the request's Transfer-Encoding must be chunked alone";
    if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 && hosts != 1) return "an HTTP/1.1 request needs one Host header";
    return std::nullopt;
}

std::size_t ParameterCount(std::string_view uri)
{
    const std::size_t question = uri.find('?');
    if (question == std::string_view::npos || question + 1 == uri.size()) return 0;
    return static_cast<std::size_t>(std::count(uri.begin() + static_cast<std::ptrdiff_t>(question), uri.end(), '&')) + 1;
}

}  // namespace chart::server
