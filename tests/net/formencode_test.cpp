/*
 * Checks FormUrlEncode against a table of texts with their exact encoded forms, and then against
 * all 256 one-byte strings. The table shows how characters combine in whole texts, such as a space
 * turned into a plus, while the loop shows that no byte value falls outside the three allowed
 * results.
 */
#include "platform/net/formencode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct EncodeCase {
    std::string text;
    std::string encoded;
};

// GoogleTest finds this by argument-dependent lookup; the escaped print keeps bytes such as \r\n
// readable in a failure.
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.text);
}

class FormUrlEncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(FormUrlEncodeTest, EncodesAsTheFormFormatSays)
{
    EXPECT_EQ(FormUrlEncode(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormUrlEncodeTest,
    testing::Values(EncodeCase{"", ""}, EncodeCase{"abc", "abc"}, EncodeCase{"a b&c", "a+b%26c"},
                    EncodeCase{"first\r\nsecond", "first%0D%0Asecond"},
                    EncodeCase{"AZaz09*-._", "AZaz09*-._"},
                    EncodeCase{"~!'()/?=+%", "%7E%21%27%28%29%2F%3F%3D%2B%25"},
                    EncodeCase{"https://example.com/search?q=qr code&lang=bg",
                               "https%3A%2F%2Fexample.com%2Fsearch%3Fq%3Dqr+code%26lang%3Dbg"},
                    // UTF-8 bytes of "Жи": upper-case hexadecimal digits.
                    EncodeCase{"\xD0\x96\xD0\xB8", "%D0%96%D0%B8"},
                    EncodeCase{std::string("\0\x7F\xFF", 3), "%00%7F%FF"}, EncodeCase{"  ", "++"}));

// Every byte value: kept, a plus for the space, or %XX naming the byte itself.
TEST(FormUrlEncode, EveryByteValue)
{
    const std::string kept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._";
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const std::string encoded = FormUrlEncode(std::string(1, byte));
        SCOPED_TRACE(value);
        if (kept.find(byte) != std::string::npos) {
            EXPECT_EQ(encoded, std::string(1, byte));
        } else if (byte == ' ') {
            EXPECT_EQ(encoded, "+");
        } else {
            // ASSERT ends the test here on a wrong length, before the indexing and parsing below.
            ASSERT_EQ(encoded.size(), 3u);
            EXPECT_EQ(encoded[0], '%');
            EXPECT_EQ(std::stoi(encoded.substr(1), nullptr, 16), value);
            // stoi takes both %c8 and %C8 as 200, so upper case needs a check of its own.
            EXPECT_EQ(encoded.find_first_of("abcdef"), std::string::npos) << encoded;
        }
    }
}

}  // namespace
