// SPDX-License-Identifier: MIT
// Handles, addresses and transfers through the wrappers over real loopback sockets: family
// translation, select with descriptor sets, the control calls, and sends to a closed peer.
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/platform/sockapi_fixture.h"
#include "tests/support/high_handles.h"

namespace hopcheck::test {
namespace {

// Family is the Windows number used by the wrappers and Domain the platform's. They agree for
// IPv4, but IPv6 is 23 on one side and 10 on Linux, so the IPv6 row is the one that shows the
// translation.
struct TFamilyCase {
    uint16_t Family;
    int Domain;
    int Length;
};
const TFamilyCase kFamilies[] = {{AF_IPV4, AF_INET, 16}, {AF_IPV6, AF_INET6, 28}};

// Ports are left out on purpose, since callers compare an address bound with port 0 to one that
// has received a real port. The family is compared first because it decides whether 4 or 16 bytes
// count.
bool SameAddressBytes(const TSocketAddress& A, const TSocketAddress& B) {
    return A.Family == B.Family && (A.Family == AF_IPV4 ? std::memcmp(A.IPv4Bytes(), B.IPv4Bytes(), 4) == 0
                                                        : std::memcmp(A.IPv6Bytes(), B.IPv6Bytes(), 16) == 0);
}

TEST(SockApiTransport, FamiliesTranslateBothWaysOnLoopback) {
    for (const TFamilyCase& c : kFamilies) {
        SCOPED_TRACE(c.Family);
        const int listener = SockSocket(c.Family, SOCK_STREAM, 6);
        ASSERT_GE(listener, 0);
        int domain = 0;
        socklen_t len = sizeof domain;
        // Asks the platform which domain the socket really has, without going through the
        // wrapper's translation.
        ASSERT_EQ(0, ::getsockopt(listener, SOL_SOCKET, SO_DOMAIN, &domain, &len));
        EXPECT_EQ(c.Domain, domain);
        // The caller did not ask for close-on-exec; the wrapper has to set it by itself.
        EXPECT_NE(0, ::fcntl(listener, F_GETFD) & FD_CLOEXEC);

        // Port 0 lets the platform choose a free one. The client can connect only after the name
        // has been read back, so named and not local is used from there on.
        TSocketAddress local = LoopbackAddress(c.Family, 0);
        ASSERT_EQ(c.Length, AddressLength(local));
        ASSERT_EQ(0, SockBind(listener, local));
        TSocketAddress named;
        named.Family = 77;  // cleared before the platform fills it
        ASSERT_EQ(0, SockLocalName(listener, named));
        EXPECT_TRUE(SameAddressBytes(local, named));
        EXPECT_NE(0, named.PortNet());
        sockaddr_storage raw{};
        len = sizeof raw;
        ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&raw), &len));
        EXPECT_EQ(c.Domain, raw.ss_family);
        // The port lies at the same offset in IPv4 and IPv6 records, so one cast serves both
        // families. Both values are in network order and need no swap.
        EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&raw)->sin_port, named.PortNet());
        ASSERT_EQ(0, SockListen(listener, 4));

        const int client = SockSocket(c.Family, SOCK_STREAM, 6);
        ASSERT_GE(client, 0);
        ASSERT_EQ(0, SockConnect(client, named));
        TSocketAddress peer;
        ASSERT_EQ(0, SockPeerName(client, peer));
        EXPECT_TRUE(SameAddressBytes(named, peer));
        EXPECT_EQ(named.PortNet(), peer.PortNet());
        TSocketAddress clientName;
        ASSERT_EQ(0, SockLocalName(client, clientName));
        EXPECT_EQ(c.Family, clientName.Family);

        ASSERT_TRUE(WaitReadable(listener, 5000));
        // The server side uses the platform's own calls, so each transfer checks one wrapper
        // against a call that is not wrapped.
        const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(server, 0);
        EXPECT_EQ(5, SockSend(client, "hello", 5, 0));
        ASSERT_TRUE(WaitReadable(server, 5000));
        char buffer[16] = {};
        EXPECT_EQ(5, ::recv(server, buffer, sizeof buffer, 0));
        EXPECT_STREQ("hello", buffer);
        EXPECT_EQ(3, ::send(server, "abc", 3, 0));
        // Waiting with a limit before each blocking read turns lost data into a failure after 5
        // seconds, where the read alone would hang.
        ASSERT_TRUE(WaitReadable(client, 5000));
        EXPECT_EQ(3, SockRecv(client, buffer, sizeof buffer, 0));
        // 1 closes only the sending direction: the server reads an end, while the client can still
        // receive until the server closes.
        EXPECT_EQ(0, SockShutdown(client, 1));
        ASSERT_TRUE(WaitReadable(server, 5000));
        EXPECT_EQ(0, ::recv(server, buffer, sizeof buffer, 0)) << "the half-close arrives as the end";
        ::close(server);
        ASSERT_TRUE(WaitReadable(client, 5000));
        EXPECT_EQ(0, SockRecv(client, buffer, sizeof buffer, 0));
        EXPECT_EQ(0, SockClose(client));
        EXPECT_EQ(0, SockClose(listener));
    }
}

TEST(SockApiTransport, DatagramsCarryTheSendersAddress) {
    for (const TFamilyCase& c : kFamilies) {
        SCOPED_TRACE(c.Family);
        const int receiver = SockSocket(c.Family, SOCK_DGRAM, 17);
        const int sender = SockSocket(c.Family, SOCK_DGRAM, 17);
        ASSERT_GE(receiver, 0);
        ASSERT_GE(sender, 0);
        TSocketAddress to = LoopbackAddress(c.Family, 0);
        ASSERT_EQ(0, SockBind(receiver, to));
        // Overwrites the address with the bound one, so that the send below goes to the port the
        // platform chose and not to port 0.
        ASSERT_EQ(0, SockLocalName(receiver, to));
        EXPECT_EQ(4, SockSendTo(sender, "ping", 4, 0, to));
        // The sender is never bound by hand and gets its port with the first send, so its name can
        // be read only after that. It names no particular address, which is why only the port is
        // compared with it.
        TSocketAddress senderName;
        ASSERT_EQ(0, SockLocalName(sender, senderName));
        ASSERT_TRUE(WaitReadable(receiver, 5000));
        char buffer[8] = {};
        TSocketAddress from;
        EXPECT_EQ(4, SockRecvFrom(receiver, buffer, sizeof buffer, 0, from));
        EXPECT_EQ(std::string("ping"), buffer);
        EXPECT_EQ(c.Family, from.Family);
        EXPECT_EQ(senderName.PortNet(), from.PortNet());
        EXPECT_TRUE(SameAddressBytes(LoopbackAddress(c.Family, 0), from)) << "the sender is bound to any address";
        SockClose(sender);
        SockClose(receiver);
    }
}

TEST(SockApiTransport, UnknownFamiliesFailWithThePlatformsError) {
    const int handle = SockSocket(AF_IPV4, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    TSocketAddress odd = LoopbackAddress(AF_IPV4, 80);
    odd.Family = 7;  // AddressLength 0
    ASSERT_EQ(0, AddressLength(odd));
    // The wrapper must not invent an error for a family it cannot measure: the number expected is
    // the platform's answer to a record of length 0.
    SetSocketError(0);
    EXPECT_EQ(-1, SockBind(handle, odd));
    EXPECT_EQ(10022, SockLastError());
    SetSocketError(0);
    EXPECT_EQ(-1, SockConnect(handle, odd));
    EXPECT_EQ(10022, SockLastError());
    SockClose(handle);
    SetSocketError(0);
    EXPECT_EQ(-1, SockSocket(99, SOCK_STREAM, 0));
    EXPECT_EQ(10047, SockLastError());
    SetSocketError(0);
    // The failed socket call in between opens no descriptor, so the number is still free. A handle
    // opened here before this line could reuse it and would be closed instead.
    EXPECT_EQ(-1, SockClose(handle)) << "already closed";
    EXPECT_EQ(10009, SockLastError());
}

TEST(SockApiTransport, SocketSetAddStoresUpTo64AndKeepsDuplicates) {
    TSocketSet set;
    SocketSetAdd(7, set);
    SocketSetAdd(7, set);
    EXPECT_EQ(2u, set.Count);
    EXPECT_EQ(7, set.Handles[0]);
    EXPECT_EQ(7, set.Handles[1]);
    // Adds 62 handles, 102 to 163, after the two sevens, which fills the set to 64 and puts 163 at
    // index 63.
    for (int i = 2; i < 64; ++i) SocketSetAdd(100 + i, set);
    EXPECT_EQ(64u, set.Count);
    // A full set drops the handle without an error, so a caller who has to know must look at the
    // count.
    SocketSetAdd(999, set);
    EXPECT_EQ(64u, set.Count);
    EXPECT_EQ(163, set.Handles[63]);
    EXPECT_EQ(1, SocketEntries.WSAFDIsSet(163, &set));
    EXPECT_EQ(0, SocketEntries.WSAFDIsSet(999, &set));
    SocketSetClear(set);
    EXPECT_EQ(0u, set.Count);
    EXPECT_EQ(0, SocketEntries.WSAFDIsSet(7, &set));
}

TEST(SockApiTransport, SelectKeepsOnlyReadyHandles) {
    TLoopbackPair a;
    TLoopbackPair b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    TSocketSet read;
    SocketSetAdd(a.Client, read);
    SocketSetAdd(b.Client, read);
    SocketSetAdd(a.Client, read);
    const TTimeValue none{0, 0};
    // With a time-out of zero the call only looks and returns at once. A time-out is no error: the
    // result is 0 and the set is emptied.
    EXPECT_EQ(0, SockSelect(0, &read, nullptr, nullptr, &none));
    EXPECT_EQ(0u, read.Count);

    ASSERT_EQ(1, ::send(b.Server, "x", 1, 0));
    SocketSetClear(read);
    SocketSetAdd(a.Client, read);
    SocketSetAdd(b.Client, read);
    TSocketSet write;
    SocketSetAdd(a.Client, write);
    SocketSetAdd(a.Client, write);
    const TTimeValue wait{5, 0};
    // The result counts handles over all sets: one readable and one writable make 2, although
    // three of the four stored handles belong to the first pair. The first argument is 0 and does
    // not limit which handles are looked at.
    EXPECT_EQ(2, SockSelect(0, &read, &write, nullptr, &wait));
    ASSERT_EQ(1u, read.Count);
    EXPECT_EQ(b.Client, read.Handles[0]);
    ASSERT_EQ(1u, write.Count) << "a duplicate is answered once";
    EXPECT_EQ(a.Client, write.Handles[0]);
}

TEST(SockApiTransport, SelectRefusesHandlesAnFdSetCannotHold) {
    // A platform set holds the numbers 0 to FD_SETSIZE - 1, so FD_SETSIZE itself is the first that
    // must be refused; setting its bit would write outside the set. In the last row 65 is one more
    // than the 64 places, and the count alone is the reason.
    struct {
        const char* Label;
        int Handle;
        uint32_t Count;
        int Code;
    } const cases[] = {
        {"at FD_SETSIZE", FD_SETSIZE, 1, 10022},
        {"far above", 1 << 20, 1, 10022},
        {"invalid handle", -1, 1, 10038},
        {"count beyond the set", 0, 65, 10022},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TSocketSet set;
        // The fields are written directly because SocketSetAdd stops at 64 and could not produce
        // the count of 65.
        set.Handles[0] = c.Handle;
        set.Count = c.Count;
        const TTimeValue none{0, 0};
        SetSocketError(0);
        EXPECT_EQ(-1, SockSelect(0, nullptr, nullptr, &set, &none));
        EXPECT_EQ(c.Code, SockLastError());
        EXPECT_EQ(c.Count, set.Count) << "a refused set is left as it was";
    }
}

TEST(SockApiTransport, PollWaitsForOneHandleOfAnyNumber) {
    // Has to be made before the pair, so that the pair's handles get numbers from 1500 up. That is
    // above the usual FD_SETSIZE of 1024, where select has to refuse and poll must still work.
    test::THighHandles high(1500);
    ASSERT_TRUE(high.Ok());
    TLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_GE(pair.Client, 1500);
    EXPECT_EQ(0, SockPoll(pair.Client, false, 0)) << "nothing to read yet";
    EXPECT_EQ(1, SockPoll(pair.Client, true, 5000));
    ASSERT_EQ(1, ::send(pair.Server, "x", 1, 0));
    EXPECT_EQ(1, SockPoll(pair.Client, false, 5000));
    ASSERT_EQ(0, ::shutdown(pair.Server, SHUT_RDWR));
    char buf[2];
    // Takes the one byte that is still queued. Only then does the next poll show that the end of
    // the stream counts as readable by itself.
    ASSERT_EQ(1, ::recv(pair.Client, buf, sizeof buf, 0));
    EXPECT_EQ(1, SockPoll(pair.Client, false, 5000)) << "a closed peer is readable";

    // A number that is not open gives 10009 here, where select gives 10022 for the same 1 << 20:
    // poll has no upper limit and asks the platform. A time-out of -1 is the lowest allowed, so -2
    // is the first value refused.
    struct {
        const char* Label;
        int Handle;
        int Timeout;
        int Code;
    } const refusals[] = {
        {"invalid handle", -1, 0, 10038},
        {"time-out below -1", pair.Client, -2, 10022},
        {"handle not open", 1 << 20, 0, 10009},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.Label);
        SetSocketError(0);
        EXPECT_EQ(-1, SockPoll(c.Handle, false, c.Timeout));
        EXPECT_EQ(c.Code, SockLastError());
    }
}

TEST(SockApiTransport, IoctlAnswersWaitingBytesAndSwitchesBlocking) {
    TLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    uint32_t waiting = 99;
    // Asks for the number of bytes waiting; the answer replaces the 99, so an untouched variable
    // would fail.
    EXPECT_EQ(0, SockIoctl(pair.Client, 0x4004667Fu, waiting));
    EXPECT_EQ(0u, waiting);
    ASSERT_EQ(5, ::send(pair.Server, "12345", 5, 0));
    ASSERT_TRUE(WaitReadable(pair.Client, 5000));
    EXPECT_EQ(0, SockIoctl(pair.Client, 0x4004667Fu, waiting));
    EXPECT_EQ(5u, waiting);

    uint32_t on = 1;
    EXPECT_EQ(0, SockIoctl(pair.Client, 0x8004667Eu, on));
    EXPECT_NE(0, ::fcntl(pair.Client, F_GETFL) & O_NONBLOCK);
    char buffer[8];
    EXPECT_EQ(5, SockRecv(pair.Client, buffer, sizeof buffer, 0));
    SetSocketError(0);
    // The five bytes are gone after the read above. In non-blocking mode the empty handle answers
    // 10035 at once, where a blocking one would wait.
    EXPECT_EQ(-1, SockRecv(pair.Client, buffer, sizeof buffer, 0));
    EXPECT_EQ(10035, SockLastError());
    uint32_t off = 0;
    EXPECT_EQ(0, SockIoctl(pair.Client, 0x8004667Eu, off));
    EXPECT_EQ(0, ::fcntl(pair.Client, F_GETFL) & O_NONBLOCK);

    uint32_t any = 0;
    SetSocketError(0);
    EXPECT_EQ(-1, SockIoctl(pair.Client, 0x12345678u, any));
    EXPECT_EQ(10022, SockLastError());
    SetSocketError(0);
    EXPECT_EQ(-1, SockIoctl(-1, 0x4004667Fu, any));
    EXPECT_EQ(10009, SockLastError());
}

// Atomic because the handler can run in between any two steps of the test.
std::atomic<int> g_sigpipes{0};
void CountSigpipe(int) { ++g_sigpipes; }

// Counts SIGPIPE instead of ignoring it (the test main ignores it), for the test's lifetime.
class TSigpipeCounter {
public:
    TSigpipeCounter() {
        struct sigaction action {};
        // An ignored signal would leave no trace and the default action would end the program.
        // Counting lets the test go on and still see that a signal was raised.
        action.sa_handler = CountSigpipe;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, &saved_);
        g_sigpipes = 0;
    }
    ~TSigpipeCounter() { ::sigaction(SIGPIPE, &saved_, nullptr); }

private:
    struct sigaction saved_ {};
};

TEST(SockApiTransport, SendToAClosedPeerGives10054WithoutSigpipe) {
    TSigpipeCounter counter;
    for (const bool reset : {true, false}) {
        for (const TFamilyCase& c : kFamilies) {
            SCOPED_TRACE(std::string(reset ? "reset" : "closed") + " family " + std::to_string(c.Family));
            TLoopbackPair pair(c.Family);
            ASSERT_TRUE(pair.Ok());
            if (reset) {
                // Linger on with 0 seconds makes the close below send a reset at once. Without it
                // the close ends the connection in the normal way, and a reset comes only in
                // answer to data sent afterwards.
                const linger abort{1, 0};
                ::setsockopt(pair.Server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            ::close(pair.Server);
            // Tells the pair that this handle is gone, so that its destructor does not close the
            // number a second time.
            pair.Server = -1;
            // The first sends may still be taken; the peer's reset ends them. Bounded.
            const std::string block(4096, 'z');
            int result = 0;
            // At most 200 blocks of 4096 bytes, 819200 in all, with a wait of up to 10 ms after
            // each, so the loop ends after about two seconds even if no error comes. After a
            // failing send nothing else is called, which leaves its error in place for the check
            // below.
            for (int i = 0; i < 200 && result >= 0; ++i) {
                result = SockSend(pair.Client, block.data(), static_cast<int>(block.size()), 0);
                if (result >= 0) WaitReadable(pair.Client, 10);
            }
            EXPECT_EQ(-1, result);
            // Linux reports a connection reset or a broken pipe, depending on how the peer ended
            // and when the send came. Callers are to see 10054 for both.
            EXPECT_EQ(10054, SockLastError());
        }
    }
    // Checked once after all four combinations of ending and family, so one signal in any of them
    // fails the test.
    EXPECT_EQ(0, g_sigpipes.load());
}

TEST(SockApiTransport, StartupShimsAnswerLikeTheLibrary) {
    TSocketStartupData data;
    EXPECT_EQ(0, SockStartup(0x0202, data));
    EXPECT_EQ(0x0202, data.Version);
    EXPECT_EQ(0x0202, data.HighVersion);
    EXPECT_NE('\0', data.Description[0]);
    EXPECT_EQ(0, SockCleanup());
    SetSocketError(0);
    uint32_t returned = 7;
    // Called through the table entry itself. The shim supports no request, but it must still set
    // the returned byte count to 0, so a caller who reads it after the failure does not find the
    // old 7.
    EXPECT_EQ(-1, SocketEntries.WSAIoctl(0, 0, nullptr, 0, nullptr, 0, &returned, nullptr, nullptr));
    EXPECT_EQ(0u, returned);
    EXPECT_EQ(10045, SockLastError());
}

}  // namespace
}  // namespace hopcheck::test
