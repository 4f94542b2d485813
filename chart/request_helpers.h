// What every endpoint shares in reading a request and naming its answer:
// the decoded parameters and the readers of their values, the picture size
// limit and error correction levels both picture forms have, the UTF-8 check,
// and the entity tags of answers. Kept apart from any one endpoint, so that
// the symbol and each endpoint's parser depend on this alone and not on each
// other.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace chart {

enum class ErrorCorrection { L, M, Q, H };

// The largest picture side in pixels.
inline constexpr int MaxSide = 1000;

// Decoded form parameters, name to value; a name may occur more than once.
using Parameters = std::multimap<std::string, std::string>;

// The value of name; nullopt when absent. Sets conflict when the name comes
// with two different values.
std::optional<std::string> ParameterValue(const Parameters& parameters, const std::string& name, bool& conflict);

// A whole decimal number in [low, high], digits only.
std::optional<int> ParameterNumber(std::string_view text, int low, int high);

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF).
bool ValidUtf8(std::string_view text);

// The UTF-8 sequence at text[at] (at < text.size()) as its code point, at
// moved past it; nullopt, at unmoved, for what ValidUtf8 refuses.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at);

// ASCII letters compared without regard to case, as parameter values such as
// "utf-8" or "SVG" are.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// A strong entity tag naming a picture by what it depends on, not by how the
// request spelled it: FNV-1a, 64 bits, over the fields (which must hold the
// drawing's version, so a change in drawing changes every tag) and the text.
std::string PictureTag(std::string_view fields, std::string_view text);

// True when an If-None-Match value lists the tag (or is "*"); weak tags
// compare by their opaque part, as the header's weak comparison asks.
bool EntityTagMatches(const std::string& ifNoneMatch, const std::string& tag);

}  // namespace chart
