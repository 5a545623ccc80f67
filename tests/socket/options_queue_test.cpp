// SPDX-License-Identifier: MIT
// Socket options: every kind read back from the handle over both families, the queue that
// waits for a handle, and options given while a handle exists.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/socket/lookup_support.h"

namespace hopcheck::test {
namespace {

// Sets options on a socket and then asks the operating system handle, through getsockopt or fcntl,
// whether they took effect. Two situations are covered: without a handle, options wait in
// QueuedOptions until one is created, and with a handle they are applied at once and not kept.
// BindTo on a loopback address with port 0 is how the tests obtain a handle. Small readers reduce
// each kernel answer to one int, so a table row can pair an option with its reader and expected
// number. A failed integer query gives -12345, which matches no expected size or hop count.
int IntOption(int Handle, int Level, int Name) {
    int value = -12345;
    socklen_t length = sizeof value;
    if (::getsockopt(Handle, Level, Name, &value, &length) != 0) return -12345;
    return value;
}

// The platform's default buffer size for a fresh handle of the same kind.
int DefaultBufferSize(int Type, int Name) {
    // Asks a fresh handle because default sizes depend on the system's settings and cannot be
    // written down as constants.
    const int fd = ::socket(AF_INET, Type, 0);
    const int value = IntOption(fd, SOL_SOCKET, Name);
    ::close(fd);
    return value;
}

// Ownership goes with the returned pointer, and the tests hand it straight to QueueOption. IsOn
// and Amount are both given even where a kind needs just one; OPT_Linger uses both.
std::unique_ptr<TSocketOption> MakeOption(TSocketOptionKind Kind, bool IsOn, int32_t Amount) {
    auto option = std::make_unique<TSocketOption>();
    option->Kind = Kind;
    option->IsOn = IsOn;
    option->Amount = Amount;
    return option;
}

// What the handle says about the option's effect, in one number.
using TReadBack = int (*)(int Handle, bool IPv6);

int LingerOnOff(int Handle, bool) {
    // Starts at -1 so that a failed query, which leaves the structure alone, cannot pass for a
    // valid "off" or zero.
    linger l{-1, -1};
    socklen_t length = sizeof l;
    ::getsockopt(Handle, SOL_SOCKET, SO_LINGER, &l, &length);
    return l.l_onoff;
}
int LingerSecondsOf(int Handle, bool) {
    linger l{-1, -1};
    socklen_t length = sizeof l;
    ::getsockopt(Handle, SOL_SOCKET, SO_LINGER, &l, &length);
    return l.l_linger;
}
int ReceiveBuffer(int Handle, bool) { return IntOption(Handle, SOL_SOCKET, SO_RCVBUF); }
int SendBuffer(int Handle, bool) { return IntOption(Handle, SOL_SOCKET, SO_SNDBUF); }
// Non-blocking mode is a file status flag and not a socket option, so it is read with fcntl.
int NonBlocking(int Handle, bool) { return (::fcntl(Handle, F_GETFL) & O_NONBLOCK) ? 1 : 0; }
int TimeoutMs(int Handle, int Name) {
    timeval tv{-1, 0};
    socklen_t length = sizeof tv;
    ::getsockopt(Handle, SOL_SOCKET, Name, &tv, &length);
    // Joins seconds and microseconds: 1500 ms comes back as 1 s and 500000 us, giving 1000 + 500.
    // A failed query leaves tv_sec at -1 and yields -1000.
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}
int ReceiveTimeout(int Handle, bool) { return TimeoutMs(Handle, SO_RCVTIMEO); }
int SendTimeout(int Handle, bool) { return TimeoutMs(Handle, SO_SNDTIMEO); }
// Reduced to 0 or 1, since the expected value only says whether the option is on.
int ReuseAddress(int Handle, bool) { return IntOption(Handle, SOL_SOCKET, SO_REUSEADDR) != 0; }
int Broadcast(int Handle, bool) { return IntOption(Handle, SOL_SOCKET, SO_BROADCAST) != 0; }
// Hop limits have a separate level and option name in each family, so the reader has to know which
// kind of handle it was given.
int UnicastHops(int Handle, bool IPv6) {
    return IPv6 ? IntOption(Handle, IPPROTO_IPV6, IPV6_UNICAST_HOPS) : IntOption(Handle, IPPROTO_IP, IP_TTL);
}
int MulticastHops(int Handle, bool IPv6) {
    return IPv6 ? IntOption(Handle, IPPROTO_IPV6, IPV6_MULTICAST_HOPS) : IntOption(Handle, IPPROTO_IP, IP_MULTICAST_TTL);
}
int MulticastLoop(int Handle, bool IPv6) {
    return IPv6 ? IntOption(Handle, IPPROTO_IPV6, IPV6_MULTICAST_LOOP) : IntOption(Handle, IPPROTO_IP, IP_MULTICAST_LOOP);
}

TEST(SocketOptions, EveryKindReachesTheHandleOverBothFamilies) {
    struct TCase {
        const char* Name;
        TSocketOptionKind Kind;
        bool IsOn;
        int32_t Amount;
        TReadBack Read;
        int Expected;
    };
    // Linger amounts are milliseconds, while the kernel takes whole seconds. The division drops
    // the remainder, so 2500 gives 2 and 999 gives 0. The result is held between 0 and 65535:
    // 70000000 ms would be 70000 s and becomes 65535, and -3000 becomes 0.
    const TCase cases[] = {
        {"linger on", OPT_Linger, true, 2500, LingerOnOff, 1},
        {"linger 2500 ms is 2 s", OPT_Linger, true, 2500, LingerSecondsOf, 2},
        {"linger off", OPT_Linger, false, 9000, LingerOnOff, 0},
        {"linger below a second is 0 s", OPT_Linger, true, 999, LingerSecondsOf, 0},
        {"linger 65535999 ms is the longest", OPT_Linger, true, 65535999, LingerSecondsOf, 65535},
        {"linger too long is clamped", OPT_Linger, true, 70000000, LingerSecondsOf, 65535},
        {"linger negative is 0", OPT_Linger, true, -3000, LingerSecondsOf, 0},
        {"receive buffer (doubled by the kernel)", OPT_RecvBufferSize, false, 20000, ReceiveBuffer, 40000},
        {"send buffer (doubled by the kernel)", OPT_SendBufferSize, false, 20000, SendBuffer, 40000},
        {"non-blocking on", OPT_NonBlocking, true, 0, NonBlocking, 1},
        {"receive time-out", OPT_RecvTimeout, false, 1500, ReceiveTimeout, 1500},
        {"send time-out", OPT_SendTimeout, false, 2000, SendTimeout, 2000},
        {"reuse address", OPT_ReuseAddress, true, 0, ReuseAddress, 1},
        {"time to live", OPT_TimeToLive, false, 17, UnicastHops, 17},
        {"broadcast", OPT_Broadcast, true, 0, Broadcast, 1},
        {"multicast time to live", OPT_MulticastTimeToLive, false, 5, MulticastHops, 5},
        {"multicast loopback off", OPT_MulticastLoopback, false, 0, MulticastLoop, 0},
    };
    for (const bool ipv6 : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(ipv6 ? "IPv6 " : "IPv4 ") + c.Name);
            // A new socket for each row, so no option set by an earlier row can influence the
            // reading.
            TDatagramSocket s;
            s.BindTo(ipv6 ? "::1" : "127.0.0.1", "0");
            ASSERT_EQ(s.LastErrorCode(), 0) << s.LastErrorText();
            // The readers choose their option level from ipv6, so the handle must really be of
            // that family.
            ASSERT_EQ(s.UsingIPv6, ipv6);
            s.QueueOption(MakeOption(c.Kind, c.IsOn, c.Amount));
            EXPECT_EQ(c.Read(s.SocketHandle, ipv6), c.Expected);
            EXPECT_TRUE(s.QueuedOptions.empty());
        }
    }
}

// Kept apart from the table because TCP_NODELAY exists only on TCP handles, and the table uses
// datagram sockets.
TEST(SocketOptions, NoDelayOnAStreamSocketSwitchesNagleOffAndOn) {
    const auto noDelay = [](int Handle) {
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &value, &length);
        return value;
    };
    TStreamSocket s;
    s.BindTo("127.0.0.1", "0");
    ASSERT_EQ(s.LastErrorCode(), 0);
    EXPECT_EQ(noDelay(s.SocketHandle), 0);
    s.QueueOption(MakeOption(OPT_NoDelay, true, 0));
    EXPECT_EQ(s.LastErrorCode(), 0);
    EXPECT_EQ(noDelay(s.SocketHandle), 1);
    s.QueueOption(MakeOption(OPT_NoDelay, false, 0));
    EXPECT_EQ(noDelay(s.SocketHandle), 0);
}

// The table only turns this flag on; here clearing it again is checked on the same handle.
TEST(SocketOptions, NonBlockingCanBeSwitchedOffAgain) {
    TStreamSocket s;
    s.BindTo("127.0.0.1", "0");
    ASSERT_EQ(s.LastErrorCode(), 0);
    s.QueueOption(MakeOption(OPT_NonBlocking, true, 0));
    EXPECT_EQ(NonBlocking(s.SocketHandle, false), 1);
    s.QueueOption(MakeOption(OPT_NonBlocking, false, 0));
    EXPECT_EQ(NonBlocking(s.SocketHandle, false), 0);
}

TEST(SocketOptions, QueuedUntilCreateHandleAndAppliedInOrder) {
    TStreamSocket s;
    s.SetReceiveBufferSize(10000);
    s.SetReceiveBufferSize(30000);  // queued later, so it is applied later and wins
    s.SetSendBufferSize(65535);
    // Nothing is merged: both receive sizes stay in the queue. New entries go in at the front, so
    // applying has to start at the back to follow the order in which they were given.
    ASSERT_EQ(s.QueuedOptions.size(), 3u);
    EXPECT_EQ(s.QueuedOptions.front()->Kind, OPT_SendBufferSize);  // the front is the latest
    EXPECT_EQ(s.QueuedOptions.back()->Amount, 10000);

    int receiveAtCreate = 0;
    int sendAtCreate = 0;
    s.OnCreateSocket = [&](TBlockSocket* Sender) {
        // Applied before the creation event runs.
        receiveAtCreate = ReceiveBuffer(Sender->SocketHandle, false);
        sendAtCreate = SendBuffer(Sender->SocketHandle, false);
    };
    s.BindTo("127.0.0.1", "0");
    ASSERT_EQ(s.LastErrorCode(), 0) << s.LastErrorText();
    EXPECT_TRUE(s.QueuedOptions.empty());
    // The kernel doubles the requested size: 30000 reads back as 60000, where the earlier 10000
    // would have given 20000. Likewise 65535 becomes 131070.
    EXPECT_EQ(receiveAtCreate, 60000);
    EXPECT_EQ(sendAtCreate, 131070);
    EXPECT_EQ(ReceiveBuffer(s.SocketHandle, false), 60000);
    EXPECT_EQ(SendBuffer(s.SocketHandle, false), 131070);
}

TEST(SocketOptions, ACloseDropsTheQueue) {
    TStreamSocket s;
    s.SetReceiveBufferSize(65535);
    s.SetSendBufferSize(65535);
    // There is no handle to close yet, but the call still discards what was queued for the next
    // one.
    s.CloseConnection();
    EXPECT_TRUE(s.QueuedOptions.empty());
    s.BindTo("127.0.0.1", "0");
    ASSERT_EQ(s.LastErrorCode(), 0) << s.LastErrorText();
    // A leftover option would read back as the doubled 131070 instead of the system's default.
    EXPECT_EQ(ReceiveBuffer(s.SocketHandle, false), DefaultBufferSize(SOCK_STREAM, SO_RCVBUF));
    EXPECT_EQ(SendBuffer(s.SocketHandle, false), DefaultBufferSize(SOCK_STREAM, SO_SNDBUF));
}

TEST(SocketOptions, GivenWithAHandleAppliesAtOnceAndIsNotKept) {
    TStreamSocket s;
    s.BindTo("127.0.0.1", "0");
    ASSERT_EQ(s.LastErrorCode(), 0);
    s.SetReceiveBufferSize(30000);
    EXPECT_EQ(ReceiveBuffer(s.SocketHandle, false), 60000);
    EXPECT_TRUE(s.QueuedOptions.empty());
    s.CloseConnection();
    s.BindTo("127.0.0.1", "0");
    ASSERT_EQ(s.LastErrorCode(), 0);
    // The option belonged to the closed handle only. The new one starts from the default, so a
    // caller who wants the size again must set it again.
    EXPECT_EQ(ReceiveBuffer(s.SocketHandle, false), DefaultBufferSize(SOCK_STREAM, SO_RCVBUF));
}

TEST(SocketOptions, ARejectedOptionGoesUnnoticed) {
    TDatagramSocket s;
    TStatusLog log;
    s.BindTo("127.0.0.1", "0");
    ASSERT_EQ(s.LastErrorCode(), 0);
    // Attached after the bind, so the log holds only what the option itself might report.
    log.Attach(s);
    const int before = UnicastHops(s.SocketHandle, false);
    // The kernel refuses the value and keeps the old one. The socket stores no error and sends no
    // report, so reading the handle is the only way to notice.
    s.QueueOption(MakeOption(OPT_TimeToLive, false, 100000));  // far beyond any hop count
    EXPECT_EQ(UnicastHops(s.SocketHandle, false), before);
    EXPECT_EQ(s.LastErrorCode(), 0);
    EXPECT_TRUE(log.Events.empty());
}

TEST(SocketOptions, TheDestructorFreesQueuedOptions) {
    // Run under the leak checker: the queued options belong to the socket.
    auto s = std::make_unique<TStreamSocket>();
    s->SetReceiveBufferSize(1);
    s->QueueOption(MakeOption(OPT_Linger, true, 1000));
    // The size setter and QueueOption feed the same queue, and without a handle both entries are
    // still in it when the socket is destroyed.
    EXPECT_EQ(s->QueuedOptions.size(), 2u);
    s.reset();
}

}  // namespace
}  // namespace hopcheck::test
