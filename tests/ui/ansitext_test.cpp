/*
 * Checks three text conversions against literal bytes: telling valid UTF-8 from other bytes,
 * decoding text that may be UTF-8 or Windows-1251, and turning line breaks into CR LF. The
 * decoding tests expect valid UTF-8 to pass through without its byte order mark, and other bytes
 * to be read as Windows-1251.
 */
#include <gtest/gtest.h>

#include "platform/ui/ansitext.h"

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

TEST(AnsiText, RecognisesValidUtf8)
{
    // The last three are well-formed in shape but forbidden in value: C0 AF spends two bytes on
    // 0x2F, ED A0 80 gives U+D800, and F4 90 80 80 gives U+110000, one past the last code point.
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ascii", "abc\r\n", true},
        {"cyrillic", "Генератор", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"windows-1251 word", "\xCF\xF0\xE8\xEC\xE5\xF0", false},
        {"lone continuation", "\x80", false},
        {"truncated sequence", "\xD0", false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond unicode", "\xF4\x90\x80\x80", false},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(AnsiText, KeepsUtf8AndDropsItsByteOrderMark)
{
    EXPECT_EQ(DecodeAnsiText("Статус монитор"), "Статус монитор");
    EXPECT_EQ(DecodeAnsiText("\xEF\xBB\xBFПомощ"), "Помощ");
}

TEST(AnsiText, ReadsOtherBytesAsWindows1251)
{
    // "Помощ за QR" in Windows-1251.
    EXPECT_EQ(DecodeAnsiText("\xCF\xEE\xEC\xEE\xF9 \xE7\xE0 QR"), "Помощ за QR");
    // Upper and lower case of the whole alphabet's ends, and the euro sign.
    EXPECT_EQ(DecodeAnsiText("\xC0\xDF\xE0\xFF\x88"), "АЯая€");
    // 0x98 is the one byte the code page leaves undefined.
    EXPECT_EQ(DecodeAnsiText("a\x98\xE0"), "a\xEF\xBF\xBD" "а");
}

TEST(AnsiText, MakesEveryLineBreakCrLf)
{
    // A CR LF pair is one break, but LF then CR is two. In "a\r\r\nb" the first CR stands alone
    // and the second pairs with the LF, so two breaks come out.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a", "a"},
        {"a\r\nb", "a\r\nb"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb", "a\r\nb"},
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"\n\r", "\r\n\r\n"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(AdjustLineBreaks(text), expected) << text;
}

}  // namespace
