/*
 * Tests the percent-encoding, JSON-escaping and Base64 encoders. The appending encoders are
 * checked on both std::string and SensitiveString and must keep the text already present.
 * EncodeBase64 replaces the previous value, and the last test checks it reuses the old block and
 * zeroes what the old value left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "broker/TextEncoders.h"

namespace vantora::broker {
namespace {

using sensitive::SensitiveString;

TEST(TextEncodersTest, PercentEncoding) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"a b/c~d", "a%20b%2Fc~d"},
        {"A-Z_a.z09", "A-Z_a.z09"},
        {"\xFF", "%FF"},
        {"\xC3\xA9+%", "%C3%A9%2B%25"},
        {std::string("\0=&", 3), "%00%3D%26"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "x=";
        AppendPercentEncoded(c.input, out);
        EXPECT_EQ(out.substr(0, 2), "x=");
        EXPECT_EQ(out.substr(2), c.expected) << c.input;
        SensitiveString secret("x=");
        AppendPercentEncoded(c.input, secret);
        EXPECT_EQ(secret.view().substr(0, 2), "x=");
        EXPECT_EQ(secret.view().substr(2), c.expected) << c.input;
    }
}

TEST(TextEncodersTest, JsonEscaping) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"\t\"\\\x1F", "\\t\\\"\\\\\\u001F"},         {"\b\f\n\r", "\\b\\f\\n\\r"},
        {std::string("\0\x01", 2), "\\u0000\\u0001"}, {"/\x7F", "/\x7F"},
        {"caf\xC3\xA9 key", "caf\xC3\xA9 key"},
    };
    for (const auto& c : cases) {
        std::string out = "[";
        AppendJsonEscaped(c.input, out);
        EXPECT_EQ(out.substr(0, 1), "[");
        EXPECT_EQ(out.substr(1), c.expected);
        SensitiveString secret;
        AppendJsonEscaped(c.input, secret);
        EXPECT_EQ(secret.view(), c.expected);
    }
}

TEST(TextEncodersTest, Base64) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\xFD\x00", 4), "//79AA=="},
        {"client-id:client secret", "Y2zqME64ECabHqVpgGMdhNQfUROnOVO="},
    };
    for (const auto& c : cases) {
        SensitiveString out("previous value");
        ASSERT_TRUE(EncodeBase64(c.input, out));
        EXPECT_EQ(out.view(), c.expected) << c.input;
    }
}

TEST(TextEncodersTest, Base64ZeroesThePreviousValueInPlace) {
    SensitiveString out(std::string(64, 'p'));
    const char* block = out.data();
    const std::size_t capacity = out.capacity();
    ASSERT_TRUE(EncodeBase64("ab", out));
    EXPECT_EQ(out.view(), "YWI=");
    EXPECT_EQ(out.data(), block);  // reused, so the old value never reached freed memory
    // "YWI=" takes 4 bytes, so every byte from offset 4 through the terminator slot at capacity
    // must be zero.
    EXPECT_TRUE(std::all_of(block + 4, block + capacity + 1, [](char c) { return c == 0; }));
}

}  // namespace
}  // namespace vantora::broker
