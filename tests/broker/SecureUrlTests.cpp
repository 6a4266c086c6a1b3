/*
 * Tests ParseSecureUrl, which splits a URL of the requested scheme into host, port, request
 * target, Host header value and a flag for a literal address host, and refuses what the transport
 * cannot open.
 */
#include "broker/SecureUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace vantora::broker::transport {
namespace {

TEST(SecureUrlTest, AcceptedUrlsNameWhatTheTransportOpens) {
    const struct {
        const char* url;
        const char* host;
        const char* port;
        const char* target;
        const char* hostHeader;
        bool address;
    } cases[] = {
        {"wss://streamer-api.schwab.com/ws", "streamer-api.schwab.com", "443", "/ws", "streamer-api.schwab.com", false},
        {"WSS://Host_1.example.:8443", "Host_1.example.", "8443", "/", "Host_1.example.:8443", false},
        {"wss://localhost:0443/a/b?x=1&y=%5B2%5D#top", "localhost", "443", "/a/b?x=1&y=%5B2%5D", "localhost:443",
         false},
        {"wss://h?q=/?:@!$&'()*+,;=", "h", "443", "/?q=/?:@!$&'()*+,;=", "h", false},
        {"wss://127.0.0.1:9000/ws", "127.0.0.1", "9000", "/ws", "127.0.0.1:9000", true},
        {"wss://[::1]:9000/ws", "::1", "9000", "/ws", "[::1]:9000", true},
        {"wss://[2001:db8::ffff:192.0.2.1]/", "2001:db8::ffff:192.0.2.1", "443", "/", "[2001:db8::ffff:192.0.2.1]",
         true},
        {"wss://[1:2:3:4:5:6:7:8]", "1:2:3:4:5:6:7:8", "443", "/", "[1:2:3:4:5:6:7:8]", true},
    };
    for (const auto& c : cases) {
        // The scheme is matched case-insensitively. The port defaults to 443 and loses leading
        // zeros. The Host header carries a port only when the URL gave one. The fragment is
        // dropped, and a missing path becomes /. IPv6 hosts lose their brackets in host but keep
        // them in the header.
        const auto endpoint = ParseSecureUrl(c.url, "wss");
        ASSERT_TRUE(endpoint) << c.url;
        EXPECT_EQ(endpoint->host, c.host) << c.url;
        EXPECT_EQ(endpoint->port, c.port) << c.url;
        EXPECT_EQ(endpoint->target, c.target) << c.url;
        EXPECT_EQ(endpoint->hostHeader, c.hostHeader) << c.url;
        EXPECT_EQ(endpoint->hostIsAddress, c.address) << c.url;
    }
}

TEST(SecureUrlTest, WhatCannotBeOpenedIsRefused) {
    const std::string tooLongLabel = "wss://" + std::string(64, 'a') + ".example/";
    const char* const refused[] = {
        "https://localhost/ws",
        "wss:/localhost/ws",
        "wss://",
        "wss://:443/ws",
        "wss://user@localhost/ws",
        "wss://local<host>/ws",
        "wss://local\"host/ws",
        "wss://a..b/ws",
        "wss://host/w{s}",
        "wss://host/w|s",
        "wss://host/w^s",
        "wss://host/w`s",
        "wss://host/w\\s",
        "wss://host/w s",
        "wss://host/ws?a=[1]",
        "wss://host/ws#a[1]",
        "wss://host/%zz",
        "wss://host/%4",
        "wss://host/caf\xC3\xA9",
        "wss://host:0/ws",
        "wss://host:65536/ws",
        "wss://host:/ws",
        "wss://host:1:2/ws",
        "wss://256.1.1.1/ws",
        "wss://1.2.3/ws",
        "wss://01.2.3.4/ws",
        "wss://[zz]/ws",
        "wss://[::1%25eth0]/ws",
        "wss://[1:2:3:4:5:6:7]/",
        "wss://[1::2::3]/",
        "wss://[1:2:3:4:5:6:7:8:9]/",
        "wss://[::1]x/ws",
        "wss://[v1.fe]/ws",
        "wss://[::1/ws",
    };
    for (const char* url : refused) {
        // Refused cases are a wrong scheme, a malformed authority, user info, bad host bytes or
        // empty labels, and unsafe, non-ASCII or badly percent-escaped bytes in the path, query or
        // fragment. Also refused are a port outside 1 to 65535 or left empty, malformed IPv4 or
        // IPv6 literals, zone ids, IPvFuture, and text after a bracketed host.
        EXPECT_FALSE(ParseSecureUrl(url, "wss")) << url;
    }
    // A host label of 64 bytes is refused.
    EXPECT_FALSE(ParseSecureUrl(tooLongLabel, "wss"));
    EXPECT_FALSE(ParseSecureUrl("wss://host/ws", "https")) << "only the scheme asked for";
}

}  // namespace
}  // namespace vantora::broker::transport
