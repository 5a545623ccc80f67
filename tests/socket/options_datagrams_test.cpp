// SPDX-License-Identifier: MIT
// Datagrams over UDP loopback peers, IPv4 and IPv6: sending to RemoteEndpoint, answering the
// sender of a received datagram, failures, the stop flag and throttling.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/socket/lookup_support.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck::test {
namespace {

// Exchanges datagrams between a TDatagramSocket and a scripted UDP peer, running each test once
// over IPv4 and once over IPv6. The peer's work is handed over as steps through peer.Do, which run
// after peer.Start(). On the socket's side, SendDatagram goes to RemoteEndpoint, which a test sets
// through PrepareAddress or which a received datagram fills in. Peer steps poll for a bounded time
// and return quietly when nothing comes, so a lost datagram ends in a failed check and not in a
// hanging test.
constexpr int WaitMs = 3000;

// Peer step: waits (bounded) for one datagram and sends "echo:" + it back to its sender.
void EchoOnce(int Handle) {
    pollfd p{Handle, POLLIN, 0};
    if (::poll(&p, 1, WaitMs) <= 0) return;
    char buffer[2048];
    sockaddr_storage from{};
    // Goes in as the room available in from and comes back as the size of the sender's address,
    // which the answering sendto needs for either family.
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(Handle, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    const std::string answer = "echo:" + std::string(buffer, static_cast<size_t>(n));
    ::sendto(Handle, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
}

// Peer step factory: sends Bytes to the loopback port *Port.
std::function<void(int)> SendTo(bool IPv6, const int* Port, std::string Bytes) {
    // Port is kept as a pointer and read only when the step runs, so a test can register the step
    // before its socket has a port. The pointed-to variable must outlive the peer's work, whereas
    // Bytes is copied.
    return [IPv6, Port, Bytes](int Handle) {
        sockaddr_storage to{};
        socklen_t length;
        if (IPv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&to);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(static_cast<uint16_t>(*Port));
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&to);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(static_cast<uint16_t>(*Port));
            length = sizeof *a;
        }
        ::sendto(Handle, Bytes.data(), Bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
    };
}

// Peer step: waits (bounded) for one datagram and records it.
std::function<void(int)> ReceiveInto(std::string* Into) {
    // Into is written while the peer runs its steps, so a test reads it only after peer.Wait(). On
    // a time-out it keeps its old value.
    return [Into](int Handle) {
        pollfd p{Handle, POLLIN, 0};
        if (::poll(&p, 1, WaitMs) <= 0) return;
        char buffer[2048];
        const ssize_t n = ::recv(Handle, buffer, sizeof buffer, 0);
        if (n >= 0) Into->assign(buffer, static_cast<size_t>(n));
    };
}

// The parameter chooses the family: true is IPv6, false is IPv4.
class Datagrams : public ::testing::TestWithParam<bool> {
protected:
    bool IPv6() const { return GetParam(); }
    std::string Loopback() const { return IPv6() ? "::1" : "127.0.0.1"; }
};

TEST_P(Datagrams, EchoFromAPeerComesBackToTheSender) {
    TLoopbackPeer peer(IPv6(), true);
    peer.Do(EchoOnce);
    peer.Start();
    TDatagramSocket s;
    // Port 0 lets the system pick a free one, so tests do not collide over a fixed number.
    s.BindTo(Loopback(), "0");
    ASSERT_EQ(s.LastErrorCode(), 0) << s.LastErrorText();
    s.RemoteEndpoint = s.PrepareAddress(peer.Host(), peer.PortText());
    ASSERT_EQ(s.LastErrorCode(), 0);
    TStatusLog log;
    log.Attach(s);
    EXPECT_EQ(s.SendDatagram("ping", 4), 4);
    EXPECT_EQ(s.LastErrorCode(), 0);
    EXPECT_EQ(s.BytesSent, 4);
    ASSERT_TRUE(s.WaitReadable(WaitMs));
    char buffer[64] = {};
    // Nine bytes: the five of "echo:" and the four of "ping".
    EXPECT_EQ(s.ReceiveDatagram(buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(buffer, 9), "echo:ping");
    EXPECT_EQ(s.BytesReceived, 9);
    EXPECT_EQ(s.RemotePortNumber(), peer.Port());
    EXPECT_EQ(s.RemoteAddressText(), peer.Host());
    EXPECT_EQ(log.Values(SR_BytesWritten), std::vector<std::string>{"4"});
    EXPECT_EQ(log.Values(SR_BytesRead), std::vector<std::string>{"9"});
    EXPECT_TRUE(peer.Wait());
}

TEST_P(Datagrams, AnswerGoesToTheSenderOfTheReceivedOne) {
    TLoopbackPeer peer(IPv6(), true);
    int port = 0;
    std::string answer;
    peer.Do(SendTo(IPv6(), &port, "hello")).Do(ReceiveInto(&answer));
    TDatagramSocket s;
    s.BindTo(Loopback(), "0");
    ASSERT_EQ(s.LastErrorCode(), 0) << s.LastErrorText();
    // Must be filled in before peer.Start(), because the peer's first step sends to whatever port
    // holds at that moment.
    port = s.LocalPortNumber();
    ASSERT_GT(port, 0);
    EXPECT_EQ(s.RemotePortNumber(), 0);  // nobody to answer yet
    peer.Start();
    ASSERT_TRUE(s.WaitReadable(WaitMs));
    char buffer[64] = {};
    EXPECT_EQ(s.ReceiveDatagram(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(s.RemotePortNumber(), peer.Port());
    // The test never assigns RemoteEndpoint; receiving "hello" made the peer the destination.
    EXPECT_EQ(s.SendDatagram("back", 4), 4);
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(answer, "back");
    // Datagrams bypass the receive buffer.
    EXPECT_TRUE(s.InputBuffer.empty());
}

// Runs the same failing send with and without RaiseExcept. Quiet mode must return -1 and report
// "-1" as the bytes written, while raising mode must leave through ESocketError. Both keep the
// error code on the socket and report SR_Error before anything else.
TEST_P(Datagrams, FailedSendKeepsTheCountAndReportsMinusOne) {
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "raising" : "quiet");
        TDatagramSocket s;
        s.BindTo(Loopback(), "0");
        ASSERT_EQ(s.LastErrorCode(), 0);
        s.RaiseExcept = raise;
        // A value other than zero shows both that the -1 is not added to the counter and that the
        // counter is not reset.
        s.BytesSent = 11;
        TStatusLog log;
        log.Attach(s);
        // Nobody to send to: RemoteEndpoint is still empty.
        int result = 0;
        try {
            result = s.SendDatagram("lost", 4);
            // Reached only when the send returned normally, which is wrong in raising mode.
            EXPECT_FALSE(raise);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(log.Values(SR_BytesWritten), std::vector<std::string>{"-1"});
        } catch (const ESocketError& e) {
            EXPECT_TRUE(raise);
            EXPECT_NE(e.ErrorCode, 0);
        }
        EXPECT_NE(s.LastErrorCode(), 0);
        EXPECT_EQ(s.BytesSent, 11);
        EXPECT_EQ(log.Find(SR_Error), 0);
    }
}

TEST_P(Datagrams, StopFlagPreventsTheCall) {
    TLoopbackPeer peer(IPv6(), true);
    std::string got = "nothing";
    peer.Do([&got](int Handle) {
        pollfd p{Handle, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) got = "something";
    });
    TDatagramSocket s;
    s.BindTo(Loopback(), "0");
    ASSERT_EQ(s.LastErrorCode(), 0);
    s.RemoteEndpoint = s.PrepareAddress(peer.Host(), peer.PortText());
    char buffer[8];
    s.StopFlag = true;
    EXPECT_EQ(s.SendDatagram("stop", 4), 0);
    EXPECT_EQ(s.LastErrorCode(), 10053);
    EXPECT_FALSE(s.StopFlag);
    // Set again because the send has cleared it: a raised flag cancels one call, which returns 0
    // and leaves error 10053.
    s.StopFlag = true;
    EXPECT_EQ(s.ReceiveDatagram(buffer, sizeof buffer), 0);
    EXPECT_EQ(s.LastErrorCode(), 10053);
    EXPECT_FALSE(s.StopFlag);
    EXPECT_EQ(s.BytesSent, 0);
    // Started only after both calls. The peer's port is known earlier, so a datagram sent by
    // mistake would already be waiting there and the 200 ms poll would find it.
    peer.Start();
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(got, "nothing");
}

TEST_P(Datagrams, SendsAreThrottled) {
    TLoopbackPeer peer(IPv6(), true);
    std::string first;
    std::string second;
    // One step takes one datagram, so two sends need two receiving steps.
    peer.Do(ReceiveInto(&first)).Do(ReceiveInto(&second));
    peer.Start();
    TDatagramSocket s;
    s.BindTo(Loopback(), "0");
    s.RemoteEndpoint = s.PrepareAddress(peer.Host(), peer.PortText());
    s.MaxSendBandwidth = 400;  // 100 bytes reserve 250 ms
    TStatusLog log;
    log.Attach(s);
    const std::string data(100, 'd');
    EXPECT_EQ(s.SendDatagram(data.data(), 100), 100);
    EXPECT_EQ(s.SendDatagram(data.data(), 100), 100);
    const int waitAt = log.Find(SR_Waiting);
    // Fatal on purpose: -1 would be used as an index on the next line.
    ASSERT_GE(waitAt, 0);
    EXPECT_LE(std::stoi(log.Events[static_cast<size_t>(waitAt)].second), 250);
    // The very first report is a write, so the first send went out without a pause.
    EXPECT_EQ(log.Find(SR_BytesWritten), 0);
    EXPECT_GT(log.Find(SR_BytesWritten, waitAt), waitAt);
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(first, data);
    EXPECT_EQ(second, data);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, Datagrams, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "IPv6" : "IPv4"; });

}  // namespace
}  // namespace hopcheck::test
