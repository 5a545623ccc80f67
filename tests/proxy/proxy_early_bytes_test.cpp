// SPDX-License-Identifier: MIT
// Scripted proxies that append a whole HTTP response to their success reply, in the same
// packet: over https the bytes fail the TLS handshake, over http the exchange fails with an
// error of its own; never is the proxy's response taken as the server's.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/route.h"
#include "http/httpclient.h"
#include "tests/app/cli_run.h"
#include "tests/proxy/proxy_fixture.h"

namespace hopcheck::test {
namespace {

const std::string kForged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";

// Port 8443 (or 8080) as the two bytes a SOCKS request carries it in.
std::string PortBytes(int Port) { return Bytes({Port >> 8, Port & 0xFF}); }

// The proxy's side for one route kind: the request it reads, then its success reply with
// the forged response behind it; then it waits for the client's close.
void ScriptForgingProxy(TLoopbackPeer& Peer, TRouteKind Kind, int Port) {
    Peer.Accept();
    switch (Kind) {
    case RK_Tunnel:
        Peer.ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 Connection established\r\n\r\n" + kForged);
        break;
    case RK_Socks4:
        // 04 01 port 127.0.0.1 "" 00  ->  00 5A port address
        Peer.ReadCount(9).Send(Bytes({0, 0x5A}) + PortBytes(Port) + Bytes({127, 0, 0, 1}) + kForged);
        break;
    case RK_Socks5:
    case RK_Socks5h:
        // 05 01 00  ->  05 00;  05 01 00 01 127.0.0.1 port  ->  05 00 00 01 address port
        Peer.ReadCount(3).Send(Bytes({5, 0})).ReadCount(10);
        Peer.Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1}) + PortBytes(Port) + kForged);
        break;
    default: break;
    }
    Peer.ReadToClose();
}

TEST(ProxyEarlyBytes, AResponseAppendedToTheProxyReplyIsNeverTheAnswer) {
    const struct {
        const char* Name;
        TRouteKind Kind;
        bool Https;
        int32_t Code;
        std::string Reason;
    } cases[] = {
        {"CONNECT", RK_Tunnel, true, 10091, "bytes from the proxy before the TLS handshake"},
        {"SOCKS 5 https", RK_Socks5, true, 10091, "bytes from the proxy before the TLS handshake"},
        {"SOCKS 5h https", RK_Socks5h, true, 10091, "bytes from the proxy before the TLS handshake"},
        {"SOCKS 4 https", RK_Socks4, true, 10091, "bytes from the proxy before the TLS handshake"},
        {"SOCKS 5 http", RK_Socks5, false, 10121, ""},
        {"SOCKS 5h http", RK_Socks5h, false, 10121, ""},
        {"SOCKS 4 http", RK_Socks4, false, 10121, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int port = c.Https ? 8443 : 8080;
        TLoopbackPeer proxy;
        ScriptForgingProxy(proxy, c.Kind, port);
        proxy.Start();
        THTTPSend http;
        http.Timeout = 3000;
        http.Sock().SocksTimeout = 3000;
        http.Sock().HTTPTunnelTimeout = 3000;
        ApplyRoute(TRoute{c.Kind, proxy.Host(), proxy.PortText(), "", ""}, http);
        const std::string url = std::string(c.Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
        EXPECT_FALSE(http.PerformRequest("GET", url));
        EXPECT_EQ(c.Code, http.Sock().LastErrorCode()) << http.Sock().LastErrorText();
        EXPECT_EQ(TBlockSocket::GetErrorDesc(c.Code), http.Sock().LastErrorText());
        EXPECT_EQ(c.Reason, http.FailureReason());
        EXPECT_EQ(500, http.ResultCode());
        EXPECT_EQ("", http.Document().Text());
        EXPECT_EQ(-1, http.Sock().SocketHandle);
        ASSERT_TRUE(proxy.Wait(5000));
        // Nothing went to the target: no request, no ClientHello after the reply.
        const std::vector<std::string> received = proxy.ReceivedPerConnection();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(std::string::npos, received[0].find("GET /"));
    }
}

// The twin through a forging SOCKS 5h proxy: a network error, the proxy's response unseen.
TEST(ProxyEarlyBytes, TheTwinReportsANetworkError) {
    for (const bool https : {true, false}) {
        SCOPED_TRACE(https ? "https" : "http");
        const int port = https ? 8443 : 8080;
        TLoopbackPeer proxy;
        // The twin hands the proxy the name: 05 01 00 03 09 "localhost" port.
        proxy.Accept().ReadCount(3).Send(Bytes({5, 0})).ReadCount(7 + 9);
        proxy.Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1}) + PortBytes(port) + kForged).ReadToClose();
        proxy.Start();
        const std::string url = std::string(https ? "https" : "http") + "://localhost:" + std::to_string(port) + "/";
        const TRun run = RunCli({"-v", "-x", "socks5h://127.0.0.1:" + proxy.PortText(), "headers1", url});
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_EQ(std::string::npos, run.out.find("forged")) << run.out;
        EXPECT_EQ(std::string::npos, run.err.find("< HTTP/1.1 200 OK")) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("verified")) << run.err;
        const std::string expected = https ? "error 10091: Network subsystem is unusable (bytes from the proxy before the TLS handshake)"
                                           : "error 10121: Proxy sent bytes before the request";
        EXPECT_NE(std::string::npos, run.err.find(expected)) << run.err;
        ASSERT_TRUE(proxy.Wait(5000));
    }
}

}  // namespace
}  // namespace hopcheck::test
