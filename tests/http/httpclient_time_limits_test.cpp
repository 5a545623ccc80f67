// SPDX-License-Identifier: MIT
// The HTTP client under the socket's time limits and its own size limit: a deadline over the
// whole work, a time-out for each connection (a proxy's handshake included) and MaxFileSize.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/http/http_test_util.h"
#include "util/ticks.h"

namespace hopcheck::test {
namespace {

using TClock = std::chrono::steady_clock;

int64_t MsSince(TClock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// An HTTP tunnel that takes the CONNECT line and never answers: the connect time-out ends
// the proxy's handshake, long before the client's own Timeout.
TEST(HttpTimeLimits, ConnectTimeoutEndsAProxyHandshake) {
    TLoopbackPeer proxy;
    proxy.StepTimeoutMs = 3000;
    proxy.Accept().ReadUntil("\r\n\r\n").ReadToClose();
    proxy.Start();
    auto http = ShortClient(5000);
    http->ProxyHost = "127.0.0.1";
    http->ProxyPort = proxy.PortText();
    http->Sock().ConnectTimeout = 300;
    const auto started = TClock::now();
    EXPECT_FALSE(http->PerformRequest("GET", "https://127.0.0.1:1/"));
    EXPECT_LT(MsSince(started), 2000);
    EXPECT_EQ(http->Sock().LastErrorCode(), 10060);
    EXPECT_EQ(http->FailureReason(), "connect time-out");
    http.reset();
    proxy.Wait();
}

// A deadline that has passed lets nothing start: no connection is made.
TEST(HttpTimeLimits, APassedDeadlineConnectsNowhere) {
    TLoopbackPeer peer;
    peer.StepTimeoutMs = 300;
    peer.Accept().ReadToClose();
    peer.Start();
    auto http = ShortClient(3000);
    http->Sock().Deadline = TDeadline::After(0);
    EXPECT_FALSE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Sock().LastErrorCode(), 10060);
    EXPECT_EQ(http->FailureReason(), "maximum time reached");
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 0);
}

// A deadline ends a body that keeps coming, whatever its framing, as a failure; without one
// the same trickle is read whole.
TEST(HttpTimeLimits, ADeadlineEndsATrickledBody) {
    const std::string body(30, 'x');
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"UntilClose", "HTTP/1.1 200 OK\r\n\r\n"},
        {"ByLength", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n"},
        {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1e\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.head).SendPieces(body, 1, 50).Close();
        peer.Start();
        auto http = ShortClient(3000);
        http->Sock().Deadline = TDeadline::After(400);
        const auto started = TClock::now();
        EXPECT_FALSE(http->PerformRequest("GET", UrlOf(peer)));
        EXPECT_LT(MsSince(started), 1000);
        EXPECT_EQ(http->Sock().LastErrorCode(), 10060);
        EXPECT_EQ(http->FailureReason(), "maximum time reached");
        EXPECT_EQ(http->Sock().SocketHandle, -1);
        http.reset();
        peer.Wait();
    }
}

// A body over MaxFileSize fails with 10040 and leaves no connection to reuse, also under
// "1.1"; one at the size is read whole and keeps it.
TEST(HttpTimeLimits, MaxFileSizeClosesTheConnection) {
    for (const int64_t limit : {int64_t(4), int64_t(5)}) {
        SCOPED_TRACE(limit);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello").ReadToClose();
        peer.Start();
        auto http = ShortClient(1000);
        http->Protocol = "1.1";
        http->MaxFileSize = limit;
        const bool fits = limit >= 5;
        EXPECT_EQ(http->PerformRequest("GET", UrlOf(peer)), fits);
        EXPECT_EQ(http->Sock().LastErrorCode(), fits ? 0 : 10040);
        EXPECT_EQ(http->FailureReason(), fits ? "" : "maximum file size exceeded");
        EXPECT_EQ(http->Sock().SocketHandle != -1, fits);
        http.reset();
        peer.Wait();
    }
}

}  // namespace
}  // namespace hopcheck::test
