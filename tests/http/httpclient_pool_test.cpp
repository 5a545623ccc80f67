// SPDX-License-Identifier: MIT
// Idle HTTP/1.x connections handed between clients: the pool's order and bounds, a
// connection that outlives the client that opened it and serves another one's settings, a
// client that parks its connection for a hop elsewhere and takes it back, and connections
// that must not be handed on (closed by the server, another route).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http1_pool.h"
#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

const std::string kKeep = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A socket connected to Peer's listening handle (the connection waits in its backlog),
// tagged with Tag.
THttp1Idle Connected(const TLoopbackPeer& Peer, int Tag) {
    auto s = std::make_unique<TTCPBlockSocket>();
    s->ConnectTo("127.0.0.1", Peer.PortText());
    EXPECT_EQ(s->LastErrorCode(), 0);
    s->Tag = Tag;
    return THttp1Idle{std::move(s), "system"};
}

int TagOf(const THttp1Idle& Idle) { return Idle.Socket ? Idle.Socket->Tag : 0; }

std::unique_ptr<THTTPSend> Http11Client(THttp1Pool& Pool) {
    auto http = ShortClient();
    http->Protocol = "1.1";
    http->Http1Pool = &Pool;
    return http;
}

TEST(Http1Pool, TheLatestKeptIsTakenFirstAndTheOldestGivesWayToANewOne) {
    TLoopbackPeer peer;
    THttp1Pool pool(3);
    pool.Keep("a", Connected(peer, 1));
    pool.Keep("b", Connected(peer, 2));
    pool.Keep("a", Connected(peer, 3));
    pool.Keep("a", Connected(peer, 4));  // the fourth: 1, kept longest, is closed
    EXPECT_EQ(pool.IdleCount(), 3u);
    EXPECT_EQ(TagOf(pool.Take("a")), 4);
    EXPECT_EQ(TagOf(pool.Take("a")), 3);
    EXPECT_EQ(TagOf(pool.Take("a")), 0);
    EXPECT_EQ(TagOf(pool.Take("c")), 0);
    EXPECT_EQ(TagOf(pool.Take("b")), 2);
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_EQ(pool.TakenCount(), 3u);

    // Kept past their time, or kept nowhere at all.
    THttp1Pool brief(4, 30);
    brief.Keep("a", Connected(peer, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(TagOf(brief.Take("a")), 0);
    THttp1Pool none(0);
    none.Keep("a", Connected(peer, 6));
    EXPECT_EQ(none.IdleCount(), 0u);
}

// The second client takes the first one's connection after the first is gone; the socket
// then reports to the second client's hook and keeps its deadline, not the first one's.
TEST(Http1Pool, AnotherClientTakesTheConnectionWithItsOwnSettings) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(kKeep).ReadCount(1).ReadUntil("\r\n\r\n").Send(kKeep).ReadToClose();
    peer.Start();
    THttp1Pool pool(4);
    int firstReports = 0;
    {
        auto first = Http11Client(pool);
        first->Sock().OnStatus = [&](TBlockSocket*, THookSocketReason, const std::string&) { ++firstReports; };
        ASSERT_TRUE(first->PerformRequest("GET", UrlOf(peer, "/a")));
        first->Sock().Deadline = TDeadline::After(0);  // spent: the second request would fail by it
        first->ParkConnection();
        EXPECT_EQ(pool.IdleCount(), 1u);
    }
    const int reportsOfFirst = firstReports;
    auto second = Http11Client(pool);
    int secondReports = 0;
    second->Sock().OnStatus = [&](TBlockSocket*, THookSocketReason, const std::string&) { ++secondReports; };
    ASSERT_TRUE(second->PerformRequest("GET", UrlOf(peer, "/b"))) << second->Sock().LastErrorText() << "\n" << peer.Received();
    EXPECT_EQ(second->ResultCode(), 200);
    EXPECT_EQ(second->Document().Text(), "ok");
    EXPECT_GT(secondReports, 0);
    EXPECT_EQ(firstReports, reportsOfFirst);
    EXPECT_EQ(pool.TakenCount(), 1u);
    second.reset();
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(peer.Received(), Head({"GET /a HTTP/1.1", HostLine(peer), kAgentLine, "Content-Length: 0"}) +
                                   Head({"GET /b HTTP/1.1", HostLine(peer), kAgentLine, "Content-Length: 0"}));
}

// A client's request to B parks its connection to A, and its next request to A takes it back.
TEST(Http1Pool, AHopElsewhereParksTheConnectionForTheWayBack) {
    TLoopbackPeer a;
    a.Accept().ReadUntil("\r\n\r\n").Send(kKeep).ReadCount(1).ReadUntil("\r\n\r\n").Send(kKeep).ReadToClose();
    a.Start();
    TLoopbackPeer b;
    b.Accept().ReadUntil("\r\n\r\n").Send(kKeep).ReadCount(1).ReadUntil("\r\n\r\n").Send(kKeep).ReadToClose();
    b.Start();
    auto pool = std::make_unique<THttp1Pool>(4);
    auto http = Http11Client(*pool);
    int step = 0;
    for (const TLoopbackPeer* peer : {&a, &b, &a, &b}) {
        SCOPED_TRACE(++step);
        http->ResetRequest();
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(*peer, "/x"))) << http->Sock().LastErrorText();
        EXPECT_EQ(http->ResultCode(), 200);
    }
    EXPECT_EQ(pool->TakenCount(), 2u);
    http.reset();
    pool.reset();  // closes the connection to a, parked for the request to b
    ASSERT_TRUE(a.Wait(5000));
    ASSERT_TRUE(b.Wait(5000));
    EXPECT_EQ(a.Connections(), 1);
    EXPECT_EQ(b.Connections(), 1);
}

// A connection the server closed while it was idle is never handed on; another route to the
// same host and port (here a plain proxy there) never takes a direct connection.
TEST(Http1Pool, AClosedConnectionOrAnotherRouteOpensANewOne) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(kKeep).Close();
    peer.Accept().ReadUntil("\r\n\r\n").Send(kKeep);
    peer.Accept().ReadUntil("\r\n\r\n").Send(kKeep).ReadToClose();
    peer.Start();
    THttp1Pool pool(4);
    auto first = Http11Client(pool);
    ASSERT_TRUE(first->PerformRequest("GET", UrlOf(peer, "/a")));
    first->ParkConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server's close arrives
    auto second = Http11Client(pool);
    ASSERT_TRUE(second->PerformRequest("GET", UrlOf(peer, "/b"))) << second->Sock().LastErrorText();
    EXPECT_EQ(second->ResultCode(), 200);
    EXPECT_EQ(pool.TakenCount(), 0u);
    second->ParkConnection();
    auto proxied = Http11Client(pool);
    proxied->ProxyHost = "127.0.0.1";
    proxied->ProxyPort = peer.PortText();
    ASSERT_TRUE(proxied->PerformRequest("GET", "http://example.test/c")) << proxied->Sock().LastErrorText();
    EXPECT_EQ(pool.TakenCount(), 0u);
    EXPECT_EQ(pool.IdleCount(), 1u);
    first.reset();
    second.reset();
    proxied.reset();
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 3);
    const std::vector<std::string> received = peer.ReceivedPerConnection();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].rfind("GET http://example.test:80/c HTTP/1.1\r\n", 0), 0u) << received[2];
}

}  // namespace
}  // namespace hopcheck::test
