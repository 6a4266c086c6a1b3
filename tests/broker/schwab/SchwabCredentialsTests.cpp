/*
 * Pins down the field rules for SchwabCredentials, the strict HTTPS URL parser, callback URL
 * comparison, and the fixed binary blob the credentials are stored in. The blob is an 8-byte
 * magic, a 4-byte big-endian version, then key, secret, URL and token, each with a 4-byte
 * big-endian length, and finally an 8-byte big-endian expiry. Its size is therefore 36 plus the
 * four text lengths. The tests also check that moved-from records and refused blob buffers keep
 * their memory block but have their bytes zeroed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "broker/schwab/HttpsUrl.h"
#include "broker/schwab/SchwabCredentialBlob.h"
#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {
namespace {

SchwabCredentials Make(std::string_view key, std::string_view secret, std::string_view url, std::string_view token,
                       std::int64_t expiry) {
    SchwabCredentials credentials;
    credentials.appKey.assign(key);
    credentials.appSecret.assign(secret);
    credentials.callbackUrl.assign(url);
    credentials.refreshToken.assign(token);
    credentials.refreshExpiry = expiry;
    return credentials;
}

SchwabCredentials Typical() {
    return Make("APPKEY", "app secret", "https://127.0.0.1:8182/cb", "rt-token", 1700000000);
}

// 255 bytes, a valid https URL.
std::string LongestUrl() {
    // The 10-byte prefix plus 245 p bytes gives 255, the longest URL validation accepts; one more
    // byte is refused below.
    std::string url = "https://h/";
    url.append(255 - url.size(), 'p');
    return url;
}

// Every text is at its longest accepted length, so its blob is 36 + 512 + 878 + 255 + 879 = 2560
// bytes, exactly SchwabCredentialBlobMaxBytes.
SchwabCredentials Worst() {
    return Make(std::string(512, 'k'), std::string(878, 's'), LongestUrl(), std::string(879, 't'), 1);
}

std::vector<unsigned char> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(SchwabCredentials, ValidationFollowsEachFieldRule) {
    struct Case {
        const char* name;
        SchwabCredentials credentials;
        bool valid;
    };
    // Expiry must be 0 when there is no token and positive when there is one. The key refuses
    // spaces and 0x7F, while the secret allows spaces but not 0x7F. Bytes from 0x80 up such as
    // 0xC3 are accepted in every text. The callback must be https. Each length limit is tested at
    // its bound and one past it.
    Case cases[] = {
        {"typical", Typical(), true},
        {"no token, expiry 0", Make("K", "S", "https://h", "", 0), true},
        {"no token, expiry 5", Make("K", "S", "https://h", "", 5), false},
        {"token, expiry 0", Make("K", "S", "https://h", "T", 0), false},
        {"token, negative expiry", Make("K", "S", "https://h", "T", -1), false},
        {"key with a space", Make("A K", "S", "https://h", "", 0), false},
        {"secret with a space", Make("K", "a secret", "https://h", "", 0), true},
        {"key with 0x7F", Make("K\x7f", "S", "https://h", "", 0), false},
        {"secret with 0x7F", Make("K", "S\x7f", "https://h", "", 0), false},
        {"token with a tab", Make("K", "S", "https://h", "T\t", 1), false},
        {"0xC3 in every text", Make("K\xc3", "S\xc3", "https://h", "T\xc3", 1), true},
        {"empty key", Make("", "S", "https://h", "", 0), false},
        {"empty secret", Make("K", "", "https://h", "", 0), false},
        {"http callback", Make("K", "S", "http://h", "", 0), false},
        {"worst case", Worst(), true},
        {"key 513", Make(std::string(513, 'k'), "S", "https://h", "", 0), false},
        {"secret 879", Make("K", std::string(879, 's'), "https://h", "", 0), false},
        {"url 256", Make("K", "S", LongestUrl() + "p", "", 0), false},
        {"token 880", Make("K", "S", "https://h", std::string(880, 't'), 1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidateSchwabCredentials(c.credentials), c.valid) << c.name;
    }
}

// With expiry 100, the token is usable at times 0 and 99 but not at 100. A negative time, an empty
// token, or a record that fails validation (space in the key) never counts as usable.
TEST(SchwabCredentials, RefreshTokenIsUsableOnlyBeforeItsExpiry) {
    const auto credentials = Make("K", "S", "https://h", "T", 100);
    EXPECT_TRUE(HasUsableRefreshToken(credentials, 0));
    EXPECT_TRUE(HasUsableRefreshToken(credentials, 99));
    EXPECT_FALSE(HasUsableRefreshToken(credentials, 100));
    EXPECT_FALSE(HasUsableRefreshToken(credentials, -1));
    EXPECT_FALSE(HasUsableRefreshToken(Make("K", "S", "https://h", "", 0), 0));
    EXPECT_FALSE(HasUsableRefreshToken(Make("K K", "S", "https://h", "T", 100), 0));
}

TEST(SchwabCredentials, MoveLeavesNothingBehind) {
    SchwabCredentials source = Typical();
    // The secret's buffer address is kept so the test can look at the source's memory after the
    // move.
    const char* secretBytes = source.appSecret.data();
    SchwabCredentials moved(std::move(source));
    EXPECT_EQ(moved.appSecret.view(), "app secret");
    EXPECT_EQ(moved.refreshExpiry, 1700000000);
    EXPECT_TRUE(source.appKey.empty() && source.appSecret.empty() && source.callbackUrl.empty() &&
                source.refreshToken.empty());
    EXPECT_EQ(source.refreshExpiry, 0);
    // The source keeps its own block until it goes, and that block is zeroed.
    EXPECT_EQ(source.appSecret.data(), secretBytes);
    // "app secret" is 10 bytes, so all of its former bytes in the source's block must now be zero.
    EXPECT_EQ(std::string(secretBytes, 10), std::string(10, '\0'));

    SchwabCredentials target = Make("OLD", "OLD", "https://old", "", 0);
    target = std::move(moved);
    EXPECT_EQ(target.appKey.view(), "APPKEY");
    EXPECT_TRUE(moved.appKey.empty() && moved.refreshToken.empty());

    // Moving a record onto itself must leave every field as it was, including the token and the
    // expiry.
    auto& alias = target;
    target = std::move(alias);
    EXPECT_EQ(target.refreshToken.view(), "rt-token");
    EXPECT_EQ(target.refreshExpiry, 1700000000);
}

TEST(HttpsUrl, ParsesOnlyStrictHttpsUrls) {
    struct Case {
        std::string text;
        bool ok;
        std::string_view host = {};
        std::uint16_t port = 443;
        std::string_view path = {};
    };
    // The scheme is matched without regard to case, and the host is kept as written. The port
    // defaults to 443 and may carry leading zeros. A bracketed host is taken as-is without
    // checking its contents. The parser refuses any query, fragment, user info, backslash, empty
    // host, port outside 1 to 65535, percent sign in the host, bad percent escape, space or byte
    // above 0x7F.
    const Case cases[] = {
        {"HTTPS://EXAMPLE.COM/CB", true, "EXAMPLE.COM", 443, "/CB"},
        {"https://h", true, "h", 443, ""},
        {"https://[::1]:8443/x", true, "[::1]", 8443, "/x"},
        {"https://[not-ipv6]", true, "[not-ipv6]", 443, ""},
        {"https://h:0443/", true, "h", 443, "/"},
        {"https://h:65535/a%2fb%7E", true, "h", 65535, "/a%2fb%7E"},
        {"https://", false},
        {"https:///path", false},
        {"http://h/", false},
        {"https://h/?q=1", false},
        {"https://h/#f", false},
        {"https://h?x", false},
        {"https://u@h/", false},
        {"https://h\\x/", false},
        {"https://h:/", false},
        {"https://h:0/", false},
        {"https://h:65536/", false},
        {"https://h:8a/", false},
        {"https://h:1:2/", false},
        {"https://:443/", false},
        {"https://[]/", false},
        {"https://[::1/", false},
        {"https://[::1]x/", false},
        {"https://[::1]:/", false},
        {"https://h%41/", false},
        {"https://h/a b", false},
        {"https://h/a%4", false},
        {"https://h/a%zz", false},
        {"https://h/\x80", false},
    };
    for (const auto& c : cases) {
        // Fields start as "untouched" and 1 so a refused parse can be seen to write nothing.
        HttpsUrlParts parts{.host = "untouched", .path = "untouched", .port = 1};
        ASSERT_EQ(ParseHttpsUrl(c.text, parts), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parts.host, c.host) << c.text;
            EXPECT_EQ(parts.port, c.port) << c.text;
            EXPECT_EQ(parts.path, c.path) << c.text;
        } else {
            EXPECT_EQ(parts.host, "untouched") << c.text;
        }
    }
}

TEST(HttpsUrl, SameCallbackUrlComparesEndpoints) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool same;
    };
    // The host compares without case, and an explicit :443 equals no port. An empty path equals
    // "/". Percent escapes compare by the byte they stand for, so %7e matches ~ and %41 matches A.
    // %2F still differs from a literal /, and the rest of the path is case-sensitive, trailing
    // slash included.
    const Case cases[] = {
        {"https://Example.COM:443/cb", "https://example.com/cb", true},
        {"https://h", "https://h/", true},
        {"https://h/%7e", "https://h/~", true},
        {"https://h/%2f", "https://h/%2F", true},
        {"https://h/a", "https://h:8443/a", false},
        {"https://h/a%2Fb", "https://h/a/b", false},
        {"https://h/Cb", "https://h/cb", false},
        {"https://h/cb", "https://h/cb/", false},
        {"https://h/cb", "https://hh/cb", false},
        {"https://h/cb", "http://h/cb", false},
        {"https://h/%41", "https://h/A", true},
    };
    for (const auto& c : cases) {
        // Both orders are checked, so the comparison must be symmetric.
        EXPECT_EQ(SameCallbackUrl(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(SameCallbackUrl(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST(SchwabCredentialBlob, LayoutIsExactlyAsStored) {
    std::vector<unsigned char> blob;
    ASSERT_TRUE(WriteCredentialBlob(Make("K", "S2", "https://h", "T", 0x0102030405060708), blob));
    // The expiry 0x0102030405060708 shows its 8 bytes go most significant first. The total is 8
    // magic + 4 version + 5 + 6 + 13 + 5 length-prefixed texts + 8 expiry = 49 bytes.
    const std::string expected(
        "VTSCRED\0"
        "\0\0\0\x01"
        "\0\0\0\x01K"
        "\0\0\0\x02S2"
        "\0\0\0\x09https://h"
        "\0\0\0\x01T"
        "\x01\x02\x03\x04\x05\x06\x07\x08",
        8 + 4 + 5 + 6 + 13 + 5 + 8);
    EXPECT_EQ(std::string(blob.begin(), blob.end()), expected);
}

TEST(SchwabCredentialBlob, RoundTripsTypicalEmptyTokenAndWorstCase) {
    const SchwabCredentials records[] = {Typical(), Make("K", "S", "https://h", "", 0), Worst()};
    for (const auto& original : records) {
        std::vector<unsigned char> blob;
        ASSERT_TRUE(WriteCredentialBlob(original, blob));
        // 36 is the fixed part: 8 magic, 4 version, four 4-byte lengths and the 8-byte expiry.
        EXPECT_EQ(blob.size(), 36 + original.appKey.size() + original.appSecret.size() + original.callbackUrl.size() +
                                   original.refreshToken.size());
        SchwabCredentials read;
        ASSERT_TRUE(ReadCredentialBlob(blob, read));
        EXPECT_EQ(read.appKey.view(), original.appKey.view());
        EXPECT_EQ(read.appSecret.view(), original.appSecret.view());
        EXPECT_EQ(read.callbackUrl.view(), original.callbackUrl.view());
        EXPECT_EQ(read.refreshToken.view(), original.refreshToken.view());
        EXPECT_EQ(read.refreshExpiry, original.refreshExpiry);
    }
    std::vector<unsigned char> worst;
    ASSERT_TRUE(WriteCredentialBlob(Worst(), worst));
    EXPECT_EQ(worst.size(), SchwabCredentialBlobMaxBytes);
}

TEST(SchwabCredentialBlob, ReaderRefusesEveryDamageAndLeavesTheOutputAlone) {
    std::vector<unsigned char> good;
    ASSERT_TRUE(WriteCredentialBlob(Make("K", "S", "https://h", "T", 9), good));
    const auto with = [&good](std::size_t at, unsigned char value) {
        auto copy = good;
        copy[at] = value;
        return copy;
    };
    // The expiry is the last 8 bytes, so its top byte sits at size - 8; setting 0x80 there makes
    // the value negative.
    const std::size_t expiryAt = good.size() - 8;
    auto extra = good;
    extra.push_back(0);
    // Hand-built bytes that end before a full token length and expiry; the second copy appends
    // eight more bytes ending in 5.
    auto noToken = Bytes(std::string("VTSCRED\0\0\0\0\x01\0\0\0\x01K\0\0\0\x01S\0\0\0\x09https://h\0\0\0\0", 38));
    auto noTokenWithExpiry = noToken;
    for (const unsigned char byte : {0, 0, 0, 0, 0, 0, 0, 5}) {
        noTokenWithExpiry.push_back(byte);
    }
    // Offsets follow the layout: 0 to 7 are magic, 11 is the low byte of the version, 12 to 15 are
    // the key length, and 16 is the key's only byte. A blob with the right shape but an invalid
    // record, such as a token with expiry 0, is refused as well.
    const std::vector<std::pair<const char*, std::vector<unsigned char>>> damaged = {
        {"empty", {}},
        {"magic byte 0", with(0, 'v')},
        {"magic terminator", with(7, '1')},
        {"version 2", with(11, 2)},
        {"version 0", with(11, 0)},
        {"one byte more", extra},
        {"one byte less", std::vector<unsigned char>(good.begin(), good.end() - 1)},
        {"header only", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"key length past the end", with(15, 0xFF)},
        {"key length 2^32-1", with(12, 0xFF)},
        {"expiry top bit", with(expiryAt, 0x80)},
        {"token with expiry 0", with(good.size() - 1, 0)},
        {"no token with expiry 5", noTokenWithExpiry},
        {"key with a space", with(16, ' ')},
        {"truncated expiry", noToken},
    };
    for (const auto& [name, bytes] : damaged) {
        // Starts as Typical() so each refusal can be seen to leave every field of the output
        // unchanged.
        SchwabCredentials out = Typical();
        EXPECT_FALSE(ReadCredentialBlob(bytes, out)) << name;
        EXPECT_EQ(out.appKey.view(), "APPKEY") << name;
        EXPECT_EQ(out.refreshExpiry, 1700000000) << name;
    }
}

TEST(SchwabCredentialBlob, WriterWipesWhatTheBufferHeld) {
    std::vector<unsigned char> blob;
    ASSERT_TRUE(WriteCredentialBlob(Worst(), blob));
    const unsigned char* block = blob.data();
    // A refused write zeroes the earlier blob in its block and leaves the buffer empty.
    EXPECT_FALSE(WriteCredentialBlob(Make("K K", "S", "https://h", "", 0), blob));
    EXPECT_TRUE(blob.empty());
    // The vector must keep the same block for the zeroing check to read the old bytes.
    ASSERT_EQ(blob.data(), block);
    // All 2560 bytes of the earlier worst-case blob must be zero, not only the first size() bytes.
    EXPECT_TRUE(std::all_of(block, block + SchwabCredentialBlobMaxBytes, [](unsigned char b) { return b == 0; }));

    std::vector<unsigned char> fresh;
    ASSERT_TRUE(WriteCredentialBlob(Typical(), fresh));
    EXPECT_EQ(fresh.capacity(), fresh.size()) << "one exact allocation, so secret bytes never move";
}

}  // namespace
}  // namespace vantora::broker
