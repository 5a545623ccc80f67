// SPDX-License-Identifier: MIT
// The socket registry: a stop from another thread ends a blocked receive and a blocked
// connect at once, refuses later lookups and transfers with 10053, and reports a lookup
// that nothing can interrupt.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sockapi.h"
#include "socket/socketregistry.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/test_sockets.h"

namespace hopcheck::test {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point Start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count());
}

// Stops Registry from another thread after DelayMs.
std::thread StopLater(TSocketRegistry& Registry, int DelayMs, std::atomic<bool>* SawLookup = nullptr) {
    return std::thread([&Registry, DelayMs, SawLookup] {
        std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
        const bool lookup = Registry.StopAll();
        if (SawLookup != nullptr) *SawLookup = lookup;
    });
}

TEST(SocketRegistry, StopEndsABlockedReadAndTheConnectionIsShut) {
    TLoopbackPeer peer;
    std::atomic<long> peerSawClose{-1};
    const Clock::time_point start = Clock::now();
    peer.Accept().ReadUntil("\r\n").ReadToClose().Do([&](int) { peerSawClose = MsSince(start); });
    peer.Start();

    TSocketRegistry registry;
    TSocketRegistry::TScope scope(registry);
    TStreamSocket sock;
    sock.ConnectTo(peer.Host(), peer.PortText());
    ASSERT_EQ(0, sock.LastErrorCode());
    sock.SendText("GET\r\n");
    std::thread stopper = StopLater(registry, 200);
    const std::string line = sock.ReadLine(5000);
    const long took = MsSince(start);
    stopper.join();
    EXPECT_EQ("", line);
    EXPECT_EQ(10053, sock.LastErrorCode());
    EXPECT_EQ("Software caused connection abort", sock.LastErrorText());
    EXPECT_LT(took, 1000);
    EXPECT_TRUE(registry.Stopped());
    EXPECT_TRUE(registry.Interrupted());
    // The peer sees the connection end while the socket is still open on this side.
    ASSERT_TRUE(peer.Wait());
    EXPECT_GE(peerSawClose.load(), 0);
    EXPECT_LT(peerSawClose.load(), 1000);
    EXPECT_NE(-1, sock.SocketHandle);

    // Every later operation fails with the stop's code; a new socket's connect makes no lookup.
    sock.SendText("more");
    EXPECT_EQ(10053, sock.LastErrorCode());
    TStreamSocket later;
    later.ConnectTo("127.0.0.1", peer.PortText());
    EXPECT_EQ(10053, later.LastErrorCode());
    EXPECT_EQ(-1, later.SocketHandle);
}

TEST(SocketRegistry, StopEndsABlockedConnect) {
    // A listener that never accepts, with its queue full: the next connect waits for good.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listener, 0));
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string port = std::to_string(ntohs(address.sin_port));
    std::vector<std::unique_ptr<TStreamSocket>> fillers;
    for (int i = 0; i < 1; ++i) {
        fillers.push_back(std::make_unique<TStreamSocket>());
        fillers.back()->ConnectTo("127.0.0.1", port);
    }

    TSocketRegistry registry;
    TSocketRegistry::TScope scope(registry);
    TStreamSocket sock;
    std::thread stopper = StopLater(registry, 300);
    const Clock::time_point start = Clock::now();
    sock.ConnectTo("127.0.0.1", port);
    const long took = MsSince(start);
    stopper.join();
    EXPECT_EQ(10053, sock.LastErrorCode());
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1300);
    ::close(listener);
}

// getaddrinfo that waits until released, as a lookup of an unanswered name does; a
// numeric-only parse runs at once.
std::atomic<bool> g_lookupEntered{false};
std::atomic<bool> g_lookupReleased{false};
decltype(SocketEntries.getaddrinfo) g_realGetAddrInfo = nullptr;
int SlowGetAddrInfo(const char* Node, const char* Service, const addrinfo* Hints, addrinfo** Result) {
    if (Hints != nullptr && (Hints->ai_flags & AI_NUMERICHOST) != 0) return g_realGetAddrInfo(Node, Service, Hints, Result);
    g_lookupEntered = true;
    while (!g_lookupReleased) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return g_realGetAddrInfo(Node, Service, Hints, Result);
}

TEST(SocketRegistry, ALookupIsReportedAndNotWaitedFor) {
    ASSERT_TRUE(HasAddrInfoApi);
    TLoopbackPeer peer;
    peer.Accept();
    peer.Start();
    g_realGetAddrInfo = SocketEntries.getaddrinfo;
    g_lookupEntered = false;
    g_lookupReleased = false;
    SocketEntries.getaddrinfo = SlowGetAddrInfo;

    TSocketRegistry registry;
    std::future<int> connect = std::async(std::launch::async, [&] {
        TSocketRegistry::TScope scope(registry);
        TStreamSocket sock;
        sock.ConnectTo("localhost", peer.PortText());
        return static_cast<int>(sock.LastErrorCode());
    });
    while (!g_lookupEntered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(registry.StopAll());
    EXPECT_EQ(std::future_status::timeout, connect.wait_for(std::chrono::milliseconds(100)));
    g_lookupReleased = true;
    // Once the lookup comes back, the connect is refused with the stop's code.
    EXPECT_EQ(10053, connect.get());
    EXPECT_FALSE(registry.StopAll());
    SocketEntries.getaddrinfo = g_realGetAddrInfo;
}

TEST(SocketRegistry, OnlySocketsOfTheScopeJoin) {
    TLoopbackPeer first, second;
    first.Accept().Send("one").Pause(100);
    second.Accept().Send("two").Pause(100);
    first.Start();
    second.Start();
    TSocketRegistry registry;
    TStreamSocket outside;
    {
        TSocketRegistry::TScope scope(registry);
        TSocketRegistry other;
        TSocketRegistry::TScope inner(other);
        TStreamSocket innerSock;  // joins the innermost registry only
        registry.StopAll();
        innerSock.ConnectTo(first.Host(), first.PortText());
        EXPECT_EQ(0, innerSock.LastErrorCode());
        EXPECT_EQ("one", innerSock.ReadAvailable(5000));
    }
    EXPECT_EQ(nullptr, TSocketRegistry::Current());
    outside.ConnectTo(second.Host(), second.PortText());
    EXPECT_EQ(0, outside.LastErrorCode());
    EXPECT_EQ("two", outside.ReadAvailable(5000));
    EXPECT_FALSE(registry.Interrupted());
    EXPECT_TRUE(first.Wait());
    EXPECT_TRUE(second.Wait());
}

}  // namespace
}  // namespace hopcheck::test
