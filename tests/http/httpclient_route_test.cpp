// SPDX-License-Identifier: MIT
// The HTTP client's connection reuse across routes: a kept connection serves the next
// request only when both its target and its route (direct, SOCKS server, plain proxy, tunnel,
// with address, port and credentials) are the same.
#include <gtest/gtest.h>

#include <string>

#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

const std::string kKeptOk = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na";

std::string Chars(std::initializer_list<int> Values) {
    std::string out;
    for (int v : Values) out += static_cast<char>(static_cast<uint8_t>(v));
    return out;
}

// The request the tests send to Origin: a GET of "/" under HTTP/1.1.
std::string RequestTo(const TLoopbackPeer& Origin) {
    return Head({"GET / HTTP/1.1", HostLine(Origin), kAgentLine, "Content-Length: 0"});
}

// A SOCKS 5 connection granting a connect to Origin, then answering Requests HTTP requests
// itself with kept-alive responses until the client closes. Greeting: the client's.
void ScriptSocksOrigin(TLoopbackPeer& Peer, const TLoopbackPeer& Origin, int Requests, const std::string& Greeting) {
    const uint16_t port = Origin.Port();
    Peer.Accept().ReadCount(Greeting.size()).Send(Chars({5, 0}));
    Peer.ReadCount(10).Send(Chars({5, 0, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xFF}));
    for (int i = 0; i < Requests; ++i) Peer.ReadCount(RequestTo(Origin).size()).Send(kKeptOk);
    Peer.ReadToClose();
}

size_t CountOf(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
    return n;
}

TEST(HttpRoute, AKeptConnectionServesOnlyTheSameRoute) {
    const std::string greeting = Chars({5, 1, 0}), greetingWithUser = Chars({5, 2, 2, 0});
    // The origin the URLs name; reached directly only in the last step.
    TLoopbackPeer origin;
    origin.Accept().ReadUntil("\r\n\r\n").Send(kKeptOk).ReadToClose();
    origin.Start();
    const std::string url = UrlOf(origin, "/");
    TLoopbackPeer first, second;
    ScriptSocksOrigin(first, origin, 1, greeting);
    ScriptSocksOrigin(second, origin, 2, greeting);
    ScriptSocksOrigin(second, origin, 1, greetingWithUser);
    first.Start();
    second.Start();

    auto http = ShortClient();
    http->Protocol = "1.1";
    TTCPBlockSocket& s = http->Sock();
    s.SocksTimeout = 3000;
    const auto get = [&] {
        http->ResetRequest();
        const bool ok = http->PerformRequest("GET", url);
        EXPECT_TRUE(ok) << s.LastErrorText();
        EXPECT_EQ(200, http->ResultCode());
    };
    s.SocksIP = first.Host();
    s.SocksPort = first.PortText();
    get();
    // Another SOCKS server for the same target: a connection of its own.
    s.SocksPort = second.PortText();
    get();
    // The same route again: the kept connection serves it.
    get();
    // The same server with credentials: a new connection.
    s.SocksUsername = "someone";
    get();
    // Direct to the very host and port the SOCKS requests named: the origin itself.
    s.SocksIP.clear();
    get();
    http.reset();

    for (TLoopbackPeer* peer : {&origin, &first, &second}) ASSERT_TRUE(peer->Wait());
    EXPECT_EQ(1, origin.Connections());
    EXPECT_EQ(1, first.Connections());
    ASSERT_EQ(2, second.Connections());
    EXPECT_EQ(1u, CountOf(first.Received(), "GET / HTTP/1.1"));
    EXPECT_EQ(2u, CountOf(second.ReceivedPerConnection()[0], "GET / HTTP/1.1"));
    EXPECT_EQ(0u, second.ReceivedPerConnection()[0].find(greeting));
    EXPECT_EQ(1u, CountOf(second.ReceivedPerConnection()[1], "GET / HTTP/1.1"));
    EXPECT_EQ(0u, second.ReceivedPerConnection()[1].find(greetingWithUser));
}

TEST(HttpRoute, APlainProxyAndTheSameHostDirectAreTwoRoutes) {
    // A plain proxy answering as itself, then a direct request to the proxy's own address:
    // same target host and port, other route.
    TLoopbackPeer proxy;
    proxy.Accept().ReadUntil("\r\n\r\n").Send(kKeptOk).ReadToClose();
    proxy.Accept().ReadUntil("\r\n\r\n").Send(kKeptOk).ReadToClose();
    proxy.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    http->ProxyHost = proxy.Host();
    http->ProxyPort = proxy.PortText();
    ASSERT_TRUE(http->PerformRequest("GET", "http://origin.test/a")) << http->Sock().LastErrorText();
    http->ProxyHost.clear();
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(proxy, "/b"))) << http->Sock().LastErrorText();
    http.reset();
    ASSERT_TRUE(proxy.Wait());
    ASSERT_EQ(2, proxy.Connections());
    EXPECT_EQ(0u, proxy.ReceivedPerConnection()[0].find("GET http://origin.test:80/a HTTP/1.1\r\n"));
    EXPECT_EQ(0u, proxy.ReceivedPerConnection()[1].find("GET /b HTTP/1.1\r\n"));
}

TEST(HttpRoute, AKeptPlainConnectionNeverServesAnHttpsUrl) {
    // http and then https to the same host and port: the https request must start a TLS
    // session on a connection of its own, never go out in the clear on the kept one.
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(kKeptOk).ReadToClose();
    peer.Accept().ReadCount(5).Close();  // the start of a TLS client hello
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/a"))) << http->Sock().LastErrorText();
    http->ResetRequest();
    EXPECT_FALSE(http->PerformRequest("GET", "https://127.0.0.1:" + peer.PortText() + "/b"));
    http.reset();
    ASSERT_TRUE(peer.Wait());
    ASSERT_EQ(2, peer.Connections());
    EXPECT_EQ(1u, CountOf(peer.ReceivedPerConnection()[0], "GET /"));
    EXPECT_EQ(std::string::npos, peer.Received().find("GET /b")) << "nothing in the clear";
    EXPECT_EQ('\x16', peer.ReceivedPerConnection()[1][0]) << "a TLS handshake record";
}

}  // namespace
}  // namespace hopcheck::test
