#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "broker/schwab/SchwabAuthorization.h"
#include "broker/schwab/SchwabTokenResponse.h"

namespace vantora::broker {
namespace {

using R = TokenResponseParseResult;

constexpr TokenResponseContext Code{TokenResponseKind::AuthorizationCode, 1000000, 0};
constexpr TokenResponseContext Refresh{TokenResponseKind::RefreshToken, 1000000, 2000000};

std::string Body(std::string members) {
    return "{" + members + "}";
}
const std::string Access = "\"access_token\":\"AT.x-1\"";
const std::string RefreshMember = "\"refresh_token\":\"RT.y-2\"";
const std::string Type = "\"token_type\":\"Bearer\"";
const std::string Expires = "\"expires_in\":1800";

std::string Full() {
    return Body(Access + "," + RefreshMember + "," + Type + "," + Expires);
}

TEST(SchwabTokenResponse, ResultCodesInTheirOrder) {
    const std::string noRefresh = Body(Access + "," + Type + "," + Expires);
    const std::string big(65537, ' ');
    struct Case {
        const char* name;
        std::string body;
        TokenResponseContext context;
        R expected;
    };
    const Case cases[] = {
        {"code grant", Full(), Code, R::Accepted},
        {"refresh grant", Full(), Refresh, R::Accepted},
        {"65537 bytes", big, Code, R::BodyTooLarge},
        {"65537 bytes, refresh context also bad", big, {TokenResponseKind::RefreshToken, -1, 0}, R::BodyTooLarge},
        {"negative now", Full(), {TokenResponseKind::AuthorizationCode, -1, 0}, R::InvalidContext},
        {"code grant with stored expiry", Full(), {TokenResponseKind::AuthorizationCode, 1, 5}, R::InvalidContext},
        {"refresh grant without stored expiry", Full(), {TokenResponseKind::RefreshToken, 1, 0}, R::InvalidContext},
        {"refresh expired, body unread", "not json", {TokenResponseKind::RefreshToken, 7, 7}, R::AuthorizationExpired},
        {"not an object", "[1]", Code, R::Malformed},
        {"trailing junk", Full() + "x", Code, R::Malformed},
        {"error member", Body("\"error\":\"invalid_grant\""), Code, R::ProviderError},
        {"empty error", Body("\"error\":\"\""), Code, R::Malformed},
        {"error 257", Body("\"error\":\"" + std::string(257, 'e') + "\""), Code, R::Malformed},
        {"error and malformed", Body("\"error\":\"x\",\"expires_in\":\"1\""), Code, R::Malformed},
        {"error besides tokens", Body(Access + ",\"error\":\"x\""), Code, R::ProviderError},
        {"two access tokens", Body(Access + "," + Access + "," + RefreshMember + "," + Type + "," + Expires), Code,
         R::Malformed},
        {"two token types", Body(Type + "," + Type), Code, R::Malformed},
        {"access token with a space", Body("\"access_token\":\"A B\""), Code, R::Malformed},
        {"access token with an escape", Body("\"access_token\":\"A\\u0042\""), Code, R::Malformed},
        {"access token with an escaped quote", Body("\"access_token\":\"A\\\"\""), Code, R::Malformed},
        {"access token 16385", Body("\"access_token\":\"" + std::string(16385, 'a') + "\""), Code, R::Malformed},
        {"access token not usable as a bearer token", Body("\"access_token\":\"A\xc3\xa9\""), Code, R::Malformed},
        {"access token a number", Body("\"access_token\":5"), Code, R::Malformed},
        {"refresh token 880", Body("\"refresh_token\":\"" + std::string(880, 'r') + "\""), Code, R::Malformed},
        {"refresh token with 0x7F", Body("\"refresh_token\":\"r\x7f\""), Code, R::Malformed},
        {"expires_in as a string", Body(Access + ",\"expires_in\":\"1800\""), Code, R::Malformed},
        {"expires_in with a fraction", Body(Access + ",\"expires_in\":1800.0"), Code, R::Malformed},
        {"expires_in with an exponent", Body(Access + ",\"expires_in\":18e2"), Code, R::Malformed},
        {"expires_in negative", Body(Access + ",\"expires_in\":-1"), Code, R::Malformed},
        {"expires_in leading zero", Body(Access + ",\"expires_in\":01800"), Code, R::Malformed},
        {"expires_in above 2^64-1", Body(Access + ",\"expires_in\":18446744073709551616"), Code, R::Malformed},
        {"no access token, wrong type", Body(RefreshMember + ",\"token_type\":\"mac\"," + Expires), Code,
         R::MissingAccessToken},
        {"type missing", Body(Access + "," + RefreshMember + "," + Expires), Code, R::InvalidTokenType},
        {"type mac", Body(Access + "," + RefreshMember + ",\"token_type\":\"MAC\"," + Expires), Code,
         R::InvalidTokenType},
        {"type bearer with a space", Body(Access + ",\"token_type\":\"Bearer \"," + Expires), Code,
         R::InvalidTokenType},
        {"expires_in missing", Body(Access + "," + RefreshMember + "," + Type), Code, R::InvalidExpiry},
        {"expires_in 0 and no refresh token", Body(Access + "," + Type + ",\"expires_in\":0"), Code, R::InvalidExpiry},
        {"code grant without refresh token", noRefresh, Code, R::MissingRefreshToken},
        {"refresh grant without refresh token", noRefresh, Refresh, R::Accepted},
        {"expires_in 2^63", Body(Access + "," + RefreshMember + "," + Type + ",\"expires_in\":9223372036854775808"),
         Code, R::InvalidExpiry},
        {"now + expires_in overflows",
         Body(Access + "," + RefreshMember + "," + Type + ",\"expires_in\":9223372036854775807"), Refresh,
         R::InvalidExpiry},
        {"code grant now too late for seven days",
         Full(),
         {TokenResponseKind::AuthorizationCode, INT64_MAX - 604799, 0},
         R::InvalidExpiry},
        {"other members ignored",
         Body("\"scope\":\"api\",\"id_token\":{\"a\":[1]}," + Access + "," + RefreshMember + "," + Type + "," +
              Expires),
         Code, R::Accepted},
    };
    for (const auto& c : cases) {
        SchwabTokenSet tokens;
        tokens.accessToken.assign("previous");
        tokens.accessExpiry = 42;
        EXPECT_EQ(ParseTokenResponse(c.body, c.context, tokens), c.expected) << c.name;
        if (c.expected != R::Accepted) {
            EXPECT_EQ(tokens.accessToken.view(), "previous") << c.name;
            EXPECT_EQ(tokens.accessExpiry, 42) << c.name;
        }
    }
}

TEST(SchwabTokenResponse, ExpiriesAndTokensOfAnAcceptedAnswer) {
    SchwabTokenSet tokens;
    const std::string lowerCase = Body(Access + "," + RefreshMember + ",\"token_type\":\"bearer\"," + Expires);
    ASSERT_EQ(ParseTokenResponse(lowerCase, Code, tokens), R::Accepted);
    EXPECT_EQ(tokens.accessToken.view(), "AT.x-1");
    EXPECT_EQ(tokens.refreshToken.view(), "RT.y-2");
    EXPECT_EQ(tokens.accessExpiry, 1001800);
    EXPECT_EQ(tokens.refreshExpiry, 1604800);

    // A refresh never extends the refresh token's life, also when a new one comes back.
    ASSERT_EQ(ParseTokenResponse(Body(Access + "," + RefreshMember + ",\"token_type\":\"BEARER\"," + Expires), Refresh,
                                 tokens),
              R::Accepted);
    EXPECT_EQ(tokens.refreshExpiry, 2000000);
    ASSERT_EQ(ParseTokenResponse(Body(Access + "," + Type + "," + Expires), Refresh, tokens), R::Accepted);
    EXPECT_TRUE(tokens.refreshToken.empty());
    EXPECT_EQ(tokens.refreshExpiry, 2000000);

    // Exactly 65536 bytes is read.
    std::string padded = Full();
    padded.insert(1, std::string(65536 - padded.size(), ' '));
    ASSERT_EQ(padded.size(), 65536u);
    EXPECT_EQ(ParseTokenResponse(padded, Code, tokens), R::Accepted);
}

TEST(SchwabTokenSet, MovesLeaveTheSourceEmpty) {
    SchwabTokenSet source;
    source.accessToken.assign("A");
    source.refreshToken.assign("R");
    source.accessExpiry = 5;
    source.refreshExpiry = 6;
    SchwabTokenSet target(std::move(source));
    EXPECT_EQ(target.accessToken.view(), "A");
    EXPECT_EQ(target.refreshExpiry, 6);
    EXPECT_TRUE(source.accessToken.empty() && source.refreshToken.empty());
    EXPECT_EQ(source.accessExpiry + source.refreshExpiry, 0);

    SchwabTokenSet other;
    other.accessToken.assign("B");
    other = std::move(target);
    EXPECT_EQ(other.accessToken.view(), "A");
    EXPECT_TRUE(target.accessToken.empty());
    EXPECT_EQ(target.refreshExpiry, 0);
    auto& alias = other;
    other = std::move(alias);
    EXPECT_EQ(other.refreshToken.view(), "R");
}

TEST(SchwabAuthorizeUrl, BuildsTheSignInAddress) {
    const std::string state(43, 'S');
    sensitive::SensitiveString url;
    ASSERT_EQ(BuildAuthorizeUrl("APP+KEY\xc3\xa9", "https://127.0.0.1:8182/cb", state, url), AuthorizeUrlResult::Built);
    EXPECT_EQ(url.view(),
              "https://api.schwabapi.com/v1/oauth/authorize?client_id=APP%2BKEY%C3%A9"
              "&redirect_uri=https%3A%2F%2F127.0.0.1%3A8182%2Fcb&response_type=code&state=" +
                  state);
}

TEST(SchwabAuthorizeUrl, RefusalsLeaveTheOutputAlone) {
    const std::string state(43, 'S');
    std::string longUrl = "https://h/";
    longUrl.append(255 - longUrl.size(), 'p');
    struct Case {
        std::string key;
        std::string callback;
        std::string state;
        AuthorizeUrlResult expected;
    };
    const Case cases[] = {
        {"", "https://h/cb", state, AuthorizeUrlResult::InvalidAppKey},
        {std::string(513, 'k'), "https://h/cb", state, AuthorizeUrlResult::InvalidAppKey},
        {"K\x7f", "https://h/cb", state, AuthorizeUrlResult::InvalidAppKey},
        {"K", "http://h/cb", state, AuthorizeUrlResult::InvalidCallbackUrl},
        {"K", longUrl + "p", state, AuthorizeUrlResult::InvalidCallbackUrl},
        {"K", "https://h/cb", std::string(31, 'S'), AuthorizeUrlResult::InvalidState},
        {"K", "https://h/cb", std::string(513, 'S'), AuthorizeUrlResult::InvalidState},
        {"K", "https://h/cb", std::string(42, 'S') + "+", AuthorizeUrlResult::InvalidState},
    };
    for (const auto& c : cases) {
        sensitive::SensitiveString url("kept");
        EXPECT_EQ(BuildAuthorizeUrl(c.key, c.callback, c.state, url), c.expected) << c.key.size() << c.callback;
        EXPECT_EQ(url.view(), "kept");
    }
    // The longest parts, every byte escaped, stay far below the 4096-byte limit.
    sensitive::SensitiveString url;
    EXPECT_EQ(
        BuildAuthorizeUrl(std::string(512, '\x80'), "https://" + std::string(247, '!'), std::string(512, 'S'), url),
        AuthorizeUrlResult::Built);
    EXPECT_LT(url.size(), 4096u);
}

TEST(SchwabOAuthState, AssignsOnceAndVerifiesOnce) {
    const std::string good = std::string(42, 'a') + "~";
    std::string pending;
    EXPECT_FALSE(AssignOAuthState(pending, std::string(31, 'a')));
    EXPECT_FALSE(AssignOAuthState(pending, std::string(42, 'a') + "/"));
    ASSERT_TRUE(AssignOAuthState(pending, good));
    EXPECT_FALSE(AssignOAuthState(pending, std::string(43, 'b')));
    EXPECT_EQ(pending, good);

    EXPECT_EQ(VerifyOAuthState(pending, std::string(42, 'a') + "-"), OAuthStateCheck::Different);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(VerifyOAuthState(pending, good), OAuthStateCheck::NothingPending);

    struct Case {
        std::string returned;
        OAuthStateCheck expected;
    };
    const Case cases[] = {
        {good, OAuthStateCheck::Equal},
        {good + "a", OAuthStateCheck::Different},
        {std::string(42, 'a') + "a", OAuthStateCheck::Different},
        {std::string(31, 'a'), OAuthStateCheck::InvalidReturned},
        {std::string(42, 'a') + "%", OAuthStateCheck::InvalidReturned},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(AssignOAuthState(pending, good));
        EXPECT_EQ(VerifyOAuthState(pending, c.returned), c.expected) << c.returned;
        EXPECT_TRUE(pending.empty()) << c.returned;
    }
}

TEST(SchwabBearerToken, OnlyPrintableAsciiWithoutQuoteOrBackslash) {
    EXPECT_TRUE(IsUsableBearerToken("abc.DEF-123_~+/="));
    EXPECT_TRUE(IsUsableBearerToken(std::string(16384, 'a')));
    for (const std::string& bad : {std::string(), std::string(16385, 'a'), std::string("a b"), std::string("a\"b"),
                                   std::string("a\\b"), std::string("a\x7f"), std::string("a\xc3\xa9")}) {
        EXPECT_FALSE(IsUsableBearerToken(bad)) << bad.size();
    }
}

TEST(SchwabSecretStrings, WipeAndMoveLeaveNoCopy) {
    std::string source = "a long secret that lives on the heap";
    std::string target = "old";
    MoveSecretString(target, source);
    EXPECT_EQ(target, "a long secret that lives on the heap");
    EXPECT_TRUE(source.empty());
    MoveSecretString(target, target);
    EXPECT_EQ(target, "a long secret that lives on the heap");
    WipeSecretString(target);
    EXPECT_TRUE(target.empty());
}

}  // namespace
}  // namespace vantora::broker
