// SPDX-License-Identifier: MIT
// Name and port lookups, endpoint queries, IPv6 literals and taking over a handle, on both
// lookup paths.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/socket/lookup_support.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck::test {
namespace {

// A name that cannot resolve and is refused before any query leaves the machine.
const char* const UnresolvableName = "a..b";

// The platform's own numeric texts for Name (stream entries), filtered by family.
std::vector<std::string> PlatformAddresses(const char* Name, int Family) {
    addrinfo hints{};
    // Asking for TCP streams alone keeps each address from being listed once per socket type. The
    // family is left open here and filtered in the loop, so the order is the platform's own.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    std::vector<std::string> out;
    if (::getaddrinfo(Name, nullptr, &hints, &list) != 0) return out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (Family != AF_UNSPEC && a->ai_family != Family) continue;
        char host[NI_MAXHOST];
        // NI_NUMERICHOST asks for the address as digits, so no reverse lookup can turn it back
        // into a name.
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            out.push_back(host);
    }
    ::freeaddrinfo(list);
    return out;
}

std::vector<std::string> OrNoAddress(std::vector<std::string> List) {
    if (List.empty()) List.push_back("0.0.0.0");
    return List;
}

TEST(LookupHost, LocalhostFollowsTheFamilyFilter) {
    struct TCase {
        TSocketFamily Family;
        int PlatformFamily;
    };
    for (const TCase& c : {TCase{SF_IP4, AF_INET}, TCase{SF_IP6, AF_INET6}, TCase{SF_Any, AF_UNSPEC}}) {
        SCOPED_TRACE(static_cast<int>(c.Family));
        TStreamSocket s;
        s.SetFamily(c.Family);
        // The old entry must be gone afterwards: LookupHost replaces the contents of the list and
        // does not append to them.
        std::vector<std::string> list{"stale entry"};
        s.LookupHost("localhost", list);
        EXPECT_EQ(list, OrNoAddress(PlatformAddresses("localhost", c.PlatformFamily)));
        EXPECT_EQ(s.LookupFirstAddress("localhost"), list.front());
        for (const std::string& text : list) {
            if (c.Family == SF_IP4) {
                EXPECT_EQ(text.find(':'), std::string::npos) << text;
            }
            if (c.Family == SF_IP6 && text != "0.0.0.0") {
                EXPECT_NE(text.find(':'), std::string::npos) << text;
            }
        }
    }
    TStreamSocket s;
    s.SetFamily(SF_IP4);
    std::vector<std::string> list;
    s.LookupHost("localhost", list);
    // The comparison above relies on the same platform lookup, so this checks one address that is
    // known in advance.
    EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
}

TEST(LookupHost, LiteralsAndTheFamilyFilter) {
    struct TCase {
        const char* Name;
        TSocketFamily Family;
        std::vector<std::string> Expected;
    };
    const TCase cases[] = {
        {"127.0.0.1", SF_Any, {"127.0.0.1"}}, {"127.0.0.1", SF_IP6, {"0.0.0.0"}},
        {"::1", SF_Any, {"::1"}},             {"::1", SF_IP4, {"0.0.0.0"}},
        {"::1", SF_IP6, {"::1"}},             {"10.1.2.3", SF_IP4, {"10.1.2.3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TStreamSocket s;
        s.SetFamily(c.Family);
        std::vector<std::string> list;
        s.LookupHost(c.Name, list);
        EXPECT_EQ(list, c.Expected);
    }
}

TEST(LookupHost, UnresolvableNameGivesTheNoAddressEntryOnBothPaths) {
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "address info");
        // The scope object is needed in one pass only and has to last until the end of that pass,
        // hence the pointer. The body uses EXPECT checks throughout, because an ASSERT would
        // return before the delete and leave the classic path in force for later tests.
        TClassicLookupScope* scope = classic ? new TClassicLookupScope : nullptr;
        TStreamSocket s;
        TStatusLog log;
        log.Attach(s);
        // A failed lookup is told by its result alone. The code and text set here must still be
        // there afterwards, and no event may be raised.
        s.SetLastError(10060);
        s.SetLastErrorText("kept");
        std::vector<std::string> list;
        s.LookupHost(UnresolvableName, list);
        EXPECT_EQ(list, std::vector<std::string>{"0.0.0.0"});
        EXPECT_EQ(s.LookupFirstAddress(UnresolvableName), "0.0.0.0");
        EXPECT_EQ(s.LastErrorCode(), 10060);
        EXPECT_EQ(s.LastErrorText(), "kept");
        EXPECT_TRUE(log.Events.empty());
        delete scope;
    }
}

TEST(LookupHost, ClassicPath) {
    TClassicLookupScope classic;
    // Confirms that the scope has taken effect; otherwise the results below would come from the
    // other lookup path.
    ASSERT_FALSE(TStreamSocket().CanUseAddrInfo());
    TStreamSocket s;
    std::vector<std::string> list;
    // A literal the classic parser accepts is handed back unchanged, without a lookup.
    s.LookupHost("127.0.0.1", list);
    EXPECT_EQ(list, std::vector<std::string>{"127.0.0.1"});
    s.LookupHost("localhost", list);
    EXPECT_EQ(list, OrNoAddress(PlatformAddresses("localhost", AF_INET)));
    EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
    // The classic path knows IPv4 only.
    s.LookupHost("::1", list);
    EXPECT_EQ(list, std::vector<std::string>{"0.0.0.0"});
}

TEST(LookupPort, NumbersServicesAndOutOfRangeOnBothPaths) {
    struct TCase {
        const char* Port;
        uint16_t Expected;
    };
    // Numbers out of range give 0 and are not cut down to 16 bits: 70000 would otherwise become
    // 4464, and -1 would become 65535. The twenty-digit number does not fit into 64 bits either. A
    // service name such as "http" is looked up, and an unknown one gives 0 as well.
    const TCase cases[] = {
        {"80", 80},     {"http", 80},        {"0", 0},
        {"65535", 65535}, {"70000", 0},      {"65536", 0},
        {"-1", 0},      {"99999999999999999999", 0}, {"no-such-service-here", 0},
        {"", 0},        {"8080", 8080},
    };
    for (const bool classic : {false, true}) {
        TClassicLookupScope* scope = classic ? new TClassicLookupScope : nullptr;
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(classic ? "classic " : "address info ") + c.Port);
            TStreamSocket s;
            // Port lookups leave the socket's error code alone, also when they answer 0, so a
            // caller cannot tell "0" from a failure by looking at the code.
            s.SetLastError(10054);
            EXPECT_EQ(s.LookupPort(c.Port), c.Expected);
            EXPECT_EQ(s.LastErrorCode(), 10054);
        }
        delete scope;
    }
}

TEST(LocalHostName, AnswersTheSystemNameOrTheLoopback) {
    char name[256] = {};
    // One byte less than the array is offered, and the array starts zeroed, so the name is
    // terminated even if the system cuts it short.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    const std::string expected = name[0] ? name : "127.0.0.1";
    EXPECT_EQ(TStreamSocket().LocalHostName(), expected);
}

TEST(IPv6Literals, ParseAndFormatRoundTrip) {
    // The texts are already in the short lower-case form that formatting produces, so they come
    // back unchanged. A longer spelling of the same address would parse but not match its own text
    // afterwards.
    for (const char* text : {"::1", "fe80::1", "2001:db8::8:800:200c:417a", "::ffff:10.0.0.1", "1:2:3:4:5:6:7:8"}) {
        SCOPED_TRACE(text);
        TStreamSocket s;
        const TSocketAddress a = s.ParseIPv6Address(text);
        EXPECT_EQ(a.Family, AF_IPV6);
        in6_addr expected{};
        ASSERT_EQ(::inet_pton(AF_INET6, text, &expected), 1);
        // The 16 address bytes are compared with the platform's own parser, so an error that
        // parsing and formatting share could not hide in the round trip.
        EXPECT_EQ(std::memcmp(a.IPv6Bytes(), &expected, 16), 0);
        EXPECT_EQ(s.FormatIPv6Address(a), text);
    }
}

TEST(IPv6Literals, NonLiteralsGiveAnAllZeroAddress) {
    const TSocketAddress zero;
    // These fail for different reasons: a name, an IPv4 address, no text, "::" used twice, and a
    // zone that names no interface. The whole record must stay zero, not just its address bytes.
    for (const char* text : {"localhost", "127.0.0.1", "", "1::2::3", "fe80::1%eth-none"}) {
        SCOPED_TRACE(text);
        TStreamSocket s;
        s.SetFamily(SF_IP4);  // the literals work whatever the family
        const TSocketAddress a = s.ParseIPv6Address(text);
        EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0);
    }
}

TEST(IPv6Literals, DoNothingWithoutTheNameFunctions) {
    TStreamSocket s;
    // Parsed before the classic scope begins, so that FormatIPv6Address gets a valid address
    // below. Its empty answer then comes from the missing functions and not from a bad record.
    const TSocketAddress parsed = s.ParseIPv6Address("::1");
    TClassicLookupScope classic;
    const TSocketAddress zero;
    const TSocketAddress a = s.ParseIPv6Address("::1");
    EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0);
    EXPECT_EQ(s.FormatIPv6Address(parsed), "");
}

TEST(Endpoints, FreshSocketHasNone) {
    TStreamSocket s;
    EXPECT_EQ(s.LocalAddressText(), "");
    EXPECT_EQ(s.RemoteAddressText(), "");
    EXPECT_EQ(s.LocalPortNumber(), 0);
    EXPECT_EQ(s.RemotePortNumber(), 0);
}

TEST(Endpoints, AfterConnectOverBothFamilies) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        TLoopbackPeer peer(ipv6);
        peer.Accept().ReadToClose();
        peer.Start();
        TStreamSocket s;
        s.ConnectTo(peer.Host(), peer.PortText());
        ASSERT_EQ(s.LastErrorCode(), 0) << s.LastErrorText();
        EXPECT_EQ(s.RemoteAddressText(), peer.Host());
        EXPECT_EQ(s.RemotePortNumber(), peer.Port());
        // On a loopback connection both ends have the same address. The local port is picked by
        // the system, so it can only be checked for being above 0.
        EXPECT_EQ(s.LocalAddressText(), peer.Host());
        EXPECT_GT(s.LocalPortNumber(), 0);
        EXPECT_EQ(s.EndpointPort(s.RemoteEndpoint), peer.Port());
        if (!ipv6) {
            // The classic path forms the IPv4 text from the record itself.
            TClassicLookupScope classic;
            EXPECT_EQ(s.RemoteAddressText(), "127.0.0.1");
            EXPECT_EQ(s.RemotePortNumber(), peer.Port());
        }
        // The peer reads until the connection closes, so waiting for it first would not end.
        s.CloseConnection();
        EXPECT_TRUE(peer.Wait());
    }
}

TEST(AdoptHandle, TakesOverAConnectedHandleQuietly) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        TLoopbackPeer peer(ipv6);
        peer.Accept().ReadCount(5).Close();
        peer.Start();

        // The handle is made and connected with plain system calls, so the socket object has had
        // no part in it before AdoptHandle.
        const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // sockaddr_storage is large and aligned enough for either family; len records the size of
        // the one actually filled in, which connect needs.
        sockaddr_storage ss{};
        socklen_t len;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(peer.Port());
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(peer.Port());
            len = sizeof *a;
        }
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);

        TStreamSocket s;
        TStatusLog log;
        log.Attach(s);
        int created = 0;
        // Counts calls of the creation hook. Taking over a handle creates none, so the count has
        // to stay 0.
        s.OnCreateSocket = [&created](TBlockSocket*) { ++created; };
        // The values planted here separate what AdoptHandle resets from what it leaves: both byte
        // counters go back to 0, while the buffered "kept" and the one queued option stay.
        s.BytesSent = 77;
        s.BytesReceived = 88;
        s.InputBuffer.assign("kept");
        s.SetReceiveBufferSize(65535);
        s.AdoptHandle(fd);
        EXPECT_EQ(s.SocketHandle, fd);
        EXPECT_EQ(s.BytesSent, 0);
        EXPECT_EQ(s.BytesReceived, 0);
        // The object was never told the family, so this and the remote endpoint must be worked out
        // from the handle itself.
        EXPECT_EQ(s.UsingIPv6, ipv6);
        EXPECT_EQ(s.RemotePortNumber(), peer.Port());
        EXPECT_EQ(s.RemoteAddressText(), peer.Host());
        EXPECT_EQ(s.HandleSet.Count, 1u);
        EXPECT_EQ(s.HandleSet.Handles[0], fd);
        EXPECT_TRUE(s.InputBuffer == std::string("kept"));
        EXPECT_EQ(s.QueuedOptions.size(), 1u);  // nothing applied
        EXPECT_TRUE(log.Events.empty());
        EXPECT_EQ(created, 0);

        // The five bytes match what the peer waits for, which proves that the adopted handle can
        // be used for sending and not merely described.
        s.SendText("hello");
        EXPECT_EQ(s.LastErrorCode(), 0);
        EXPECT_TRUE(peer.Wait());
        EXPECT_EQ(peer.Received(), "hello");
        // The socket owns the handle now and closes it itself.
    }
}

}  // namespace
}  // namespace hopcheck::test
