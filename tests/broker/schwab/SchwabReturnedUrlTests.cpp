/*
 * Tests parsing of the URL returned to the OAuth callback, percent-decoding of query components,
 * and base64url encoding of the random OAuth state. Parsing is checked against a fixed callback.
 * The base must match it, the whole URL's size is checked before anything else, and output fields
 * are written only when the result is Valid.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "broker/schwab/SchwabOAuthState.h"
#include "broker/schwab/SchwabReturnedUrl.h"

namespace vantora::broker {
namespace {

constexpr std::string_view Callback = "https://127.0.0.1:8182/cb";

struct ParseCase {
    std::string query;
    ReturnedUrlParseResult expected;
};

TEST(ReturnedUrl, QueryRulesTable) {
    // Parameters may come in any order, and unknown ones are allowed. Every pair needs a nonempty
    // name and an '=', no key may repeat, and state must be nonempty. Exactly one of code or the
    // error pair must be present. A control character after decoding makes the query malformed.
    const std::array<ParseCase, 14> cases{{
        {"?state=S&code=C", ReturnedUrlParseResult::Valid},
        {"?code=C&state=S&other=x", ReturnedUrlParseResult::Valid},
        {"?state=S&error=access_denied&error_description=", ReturnedUrlParseResult::Valid},
        {"?code=C&code=C&state=S", ReturnedUrlParseResult::QueryMalformed},
        {"?state=S&code=C&", ReturnedUrlParseResult::QueryMalformed},
        {"?state=S&&code=C", ReturnedUrlParseResult::QueryMalformed},
        {"?=x&state=S&code=C", ReturnedUrlParseResult::QueryMalformed},
        {"?foo&state=S", ReturnedUrlParseResult::QueryMalformed},
        {"?state=&code=C", ReturnedUrlParseResult::QueryMalformed},
        {"?state=S&code=%0A", ReturnedUrlParseResult::QueryMalformed},
        {"?code=C", ReturnedUrlParseResult::StateMissing},
        {"?state=S", ReturnedUrlParseResult::OutcomeMissing},
        {"?state=S&code=C&error=e", ReturnedUrlParseResult::OutcomeConflicting},
        {"?state=S&code=C&error_description=x", ReturnedUrlParseResult::OutcomeConflicting},
    }};
    for (const ParseCase& item : cases) {
        ReturnedUrlFields fields;
        EXPECT_EQ(ParseReturnedUrl(std::string(Callback) + item.query, Callback, fields), item.expected) << item.query;
    }
}

TEST(ReturnedUrl, DecodesValuesAndKeepsFieldsOnlyOnSuccess) {
    ReturnedUrlFields fields;
    // Names are decoded too, so st%61te counts as state. A '+' becomes a space, and hex digits may
    // be lowercase.
    ASSERT_EQ(ParseReturnedUrl("https://127.0.0.1:8182/cb?code=a%2Bb+c&st%61te=S%7e", Callback, fields),
              ReturnedUrlParseResult::Valid);
    EXPECT_EQ(fields.code.view(), "a+b c");
    EXPECT_EQ(fields.state.view(), "S~");
    EXPECT_TRUE(fields.error.empty());
    // This failed parse leaves the code from the earlier success in place.
    EXPECT_EQ(ParseReturnedUrl("https://127.0.0.1:8182/cb?code=X", Callback, fields),
              ReturnedUrlParseResult::StateMissing);
    EXPECT_EQ(fields.code.view(), "a+b c");
}

TEST(ReturnedUrl, BaseMustBeTheRegisteredCallback) {
    ReturnedUrlFields fields;
    // A different path, no query, an empty query, a fragment, a relative URL or an empty URL each
    // fails the base comparison.
    for (const std::string url :
         {"https://127.0.0.1:8182/other?state=S&code=C", "https://127.0.0.1:8182/cb", "https://127.0.0.1:8182/cb?",
          "https://127.0.0.1:8182/cb?state=S&code=C#f", "?state=S&code=C", ""}) {
        EXPECT_EQ(ParseReturnedUrl(url, Callback, fields), ReturnedUrlParseResult::NotRegisteredCallback) << url;
    }
    // The comparison ignores host case and an explicit default port.
    EXPECT_EQ(ParseReturnedUrl("https://EXAMPLE.com:443/cb?state=S&code=C", "https://example.com/cb", fields),
              ReturnedUrlParseResult::Valid);
    EXPECT_EQ(ParseReturnedUrl("https://x/cb?state=S&code=C", "not a url", fields),
              ReturnedUrlParseResult::NotRegisteredCallback);
}

TEST(ReturnedUrl, LengthLimitComesFirst) {
    std::string url = std::string(Callback) + "?state=S&code=C&pad=";
    // The URL is now exactly ReturnedUrlMaxBytes long, so it passes the length limit and fails
    // later on the component limit.
    url.append(ReturnedUrlMaxBytes - url.size(), 'p');
    ReturnedUrlFields fields;
    // The padding value alone exceeds a component's 8192 bytes.
    EXPECT_EQ(ParseReturnedUrl(url, Callback, fields), ReturnedUrlParseResult::QueryMalformed);
    url += 'p';
    // One byte over the limit gives TooLong even though the callback is not a URL, so length is
    // checked before the base.
    EXPECT_EQ(ParseReturnedUrl(url, "invalid", fields), ReturnedUrlParseResult::TooLong);
}

TEST(ReturnedUrl, DecodeQueryComponentRules) {
    sensitive::SensitiveString value;
    EXPECT_TRUE(DecodeQueryComponent("%2B+%c3%a9", value));
    EXPECT_EQ(value.view(), "+ \xc3\xa9");
    // Refused inputs: control bytes 0x0A and 0x7F once decoded, a truncated escape, a non-hex
    // digit and a raw tab. Each leaves value as it was after the last success.
    for (const std::string_view bad : {"%0A", "%7F", "%4", "%G1", "a\tb"}) {
        EXPECT_FALSE(DecodeQueryComponent(bad, value)) << bad;
        EXPECT_EQ(value.view(), "+ \xc3\xa9");
    }
    EXPECT_TRUE(DecodeQueryComponent(std::string(QueryComponentMaxBytes, 'x'), value));
    EXPECT_FALSE(DecodeQueryComponent(std::string(QueryComponentMaxBytes + 1, 'x'), value));
}

TEST(OAuthState, Base64UrlOfThirtyTwoBytes) {
    std::array<unsigned char, OAuthStateRandomBytes> bytes{};
    sensitive::SensitiveString text;
    EncodeBase64Url(bytes, text);
    // 32 bytes are 256 bits, which make 43 six-bit characters with no '=' padding, and all-zero
    // bits map to 'A'.
    EXPECT_EQ(text.view(), std::string(43, 'A'));
    bytes.fill(0xFF);
    EncodeBase64Url(bytes, text);
    // With every bit set, 42 characters are '_' (value 63), and the last one holds the remaining 4
    // bits as 111100, value 60, which is '8'.
    EXPECT_EQ(text.view(), std::string(42, '_') + "8");
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<unsigned char>(index * 7 + 0xF8);
    EncodeBase64Url(bytes, text);
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.view().find_first_of("+/="), std::string_view::npos);
}

}  // namespace
}  // namespace vantora::broker
