/*
 * Reads request values and makes and compares entity tags, with no state kept between calls. A
 * reader that cannot accept its input returns nullopt or false and leaves the answer to the
 * caller. ValidUtf8 walks a text by calling NextCodePoint until the end, so both accept exactly
 * the same sequences. EntityTagMatches compares whole items, so it needs the tag with its quotes,
 * as PictureTag returns it.
 */
#include "chart/request_helpers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace chart {

// The flag is only ever raised, not cleared, so one flag can gather conflicts over several calls;
// the caller must start it at false.
std::optional<std::string> ParameterValue(const Parameters& parameters, const std::string& name, bool& conflict)
{
    const auto [first, last] = parameters.equal_range(name);
    if (first == last) return std::nullopt;
    // Equal repeats pass: 150 twice is no conflict, while 150 and 200 raise the flag and still
    // return the first.
    for (auto it = first; it != last; ++it)
        if (it->second != first->second) conflict = true;
    return first->second;
}

std::optional<int> ParameterNumber(std::string_view text, int low, int high)
{
    // Checking for digits first matters because from_chars would take a leading minus sign.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too big for int, such as 99999999999, comes back from from_chars as an error and is
    // refused like one out of range.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes; C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Must come before the loop, which reads up to length bytes without a check of its own.
    if (text.size() - at < static_cast<std::size_t>(length)) return std::nullopt;
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    at += static_cast<std::size_t>(length);
    return value;
}

bool ValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();)
        if (!NextCodePoint(text, at)) return false;
    return true;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    // Passing both ends makes texts of different length unequal, and unsigned char keeps bytes
    // from 0x80 up within what tolower accepts.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string PictureTag(std::string_view fields, std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    auto mix = [&hash](std::string_view bytes) {
        for (const unsigned char c : bytes) {
            hash ^= c;
            hash *= 0x100000001b3u;
        }
    };
    mix(fields);
    mix(text);
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return tag;
}

bool EntityTagMatches(const std::string& ifNoneMatch, const std::string& tag)
{
    for (std::size_t at = 0; at < ifNoneMatch.size();) {
        std::size_t end = ifNoneMatch.find(',', at);
        if (end == std::string::npos) end = ifNoneMatch.size();
        std::string_view item = std::string_view(ifNoneMatch).substr(at, end - at);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.starts_with("W/")) item.remove_prefix(2);
        if (item == "*" || item == tag) return true;
        // After the last item this lands past the end, which ends the loop.
        at = end + 1;
    }
    return false;
}

}  // namespace chart
