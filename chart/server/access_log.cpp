/*
 * Builds the access log's line from one AccessEntry. The method and the path pass through
 * LogField, which keeps blanks and line breaks out of them, while the other fields are made here
 * from numbers, the clock and the socket address. Nothing is kept between calls.
 */
#include "chart/server/access_log.h"

#include <cstdio>
#include <ctime>

#include "chart/server/addresses.h"

namespace chart::server {

namespace {

// A log field: the path as sent (already percent-encoded by a well-behaved
// client) with any byte that is not printable ASCII, blanks included,
// percent-encoded; "-" for none.
std::string LogField(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Leaves out the blank (0x20) and DEL (0x7F) as well as control and non-ASCII bytes: a
        // line feed becomes %0A. A percent sign is kept, so text already encoded is not encoded
        // twice.
        if (byte > 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(Hex[byte >> 4]);
            out.push_back(Hex[byte & 15]);
        }
    }
    return out.empty() ? "-" : out;
}

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part below a whole second, which strftime cannot print: 1234567 ms leaves 567.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // The date and time take 19 characters, and the fraction is written over their terminating
    // null.
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace

std::string AccessLogLine(const AccessEntry& entry)
{
    const double millis = std::chrono::duration<double, std::milli>(entry.elapsed).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", millis);
    // Without a question mark find returns npos, and substr then takes the whole address.
    return UtcNow() + " " + AddressText(entry.client) + " " + LogField(entry.method) + " " +
           LogField(entry.uri.substr(0, entry.uri.find('?'))) + " " +
           (entry.status ? std::to_string(*entry.status) : "-") + " " +
           std::to_string(entry.status ? entry.bodyBytes : 0) + " " + elapsed;
}

}  // namespace chart::server
