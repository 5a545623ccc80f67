// SPDX-License-Identifier: MIT
// Name functions through the wrappers: getaddrinfo with translated hints and results (and
// the list always released), getnameinfo, the classic lookups, text addresses, host name.
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/sockapi_fixture.h"
#include "util/textutil.h"

namespace hopcheck::test {
namespace {

// Result is expected both as the return value and as the last error. When it is not 0, the fields
// after it are not compared.
struct TLookupCase {
    const char* Label;
    const char* Host;
    const char* Service;
    TAddrInfoHints Hints;
    int Result;
    int Family;   // of the first entry
    int Length;   // of the first entry
    std::string Bytes;  // the first entry's address bytes (4 or 16)
    uint16_t Port;
};

// The lengths are given explicitly because addresses contain zero bytes, at which a string built
// from the pointer alone would end.
std::string AddressBytes(const TAddrInfoEntry& Entry) {
    if (Entry.Family == AF_IPV4) return std::string(reinterpret_cast<const char*>(Entry.Address.IPv4Bytes()), 4);
    return std::string(reinterpret_cast<const char*>(Entry.Address.IPv6Bytes()), 16);
}

// The length keeps the zero bytes; without it the string would hold only the first byte, 0x7f.
const std::string kLoop4("\x7f\x00\x00\x01", 4);
// Fifteen zero bytes and a 1 make ::1, and the sixteen zero bytes below make the any address that
// a passive lookup without a host gives.
const std::string kLoop6 = std::string(15, '\0') + '\x01';
const std::string kAny6(16, '\0');

TEST(SockApiNames, GetAddrInfoTranslatesHintsAndEntries) {
    // The hints start with the flags, the family and the socket type, all but the type in Windows
    // numbers: 4 is numeric host, 1 | 8 is passive with a numeric service, and 23 is IPv6. Two
    // failures look alike but differ: an IPv4 text asked for as IPv6 gives 11004, a text that is
    // no address at all gives 11001.
    const TLookupCase cases[] = {
        {"numeric IPv4", "127.0.0.1", "80", {4, 0, SOCK_STREAM, 0}, 0, AF_IPV4, 16, kLoop4, 80},
        {"numeric IPv6", "::1", "8080", {4, 0, SOCK_STREAM, 0}, 0, AF_IPV6, 28, kLoop6, 8080},
        {"IPv6 asked by family 23", "::1", "443", {4, 23, SOCK_STREAM, 0}, 0, AF_IPV6, 28, kLoop6, 443},
        {"host from the hosts file", "localhost", "81", {0, 2, SOCK_STREAM, 0}, 0, AF_IPV4, 16, kLoop4, 81},
        {"passive, numeric service, IPv6", nullptr, "82", {1 | 8, 23, SOCK_STREAM, 0}, 0, AF_IPV6, 28, kAny6, 82},
        {"IPv4 text in IPv6 family", "127.0.0.1", "80", {4, 23, SOCK_STREAM, 0}, 11004, 0, 0, "", 0},
        {"not a numeric host", "not-a-literal", "80", {4, 0, SOCK_STREAM, 0}, 11001, 0, 0, "", 0},
        {"unknown service", "127.0.0.1", "no-such-service-here", {4, 0, SOCK_STREAM, 0}, 10109, 0, 0, "", 0},
        {"flag without counterpart", "127.0.0.1", "80", {0x10000, 0, 0, 0}, 10022, 0, 0, "", 0},
        {"unsupported family", "127.0.0.1", "80", {4, 99, 0, 0}, 10047, 0, 0, "", 0},
    };
    for (const TLookupCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // Starting with three entries shows that a failing call empties the vector too and leaves
        // no old results for the caller.
        std::vector<TAddrInfoEntry> entries(3);  // cleared by the call
        SetSocketError(0);
        const int rc = SockGetAddrInfo(c.Host, c.Service, c.Hints, entries);
        EXPECT_EQ(c.Result, rc);
        if (c.Result != 0) {
            EXPECT_TRUE(entries.empty());
            EXPECT_EQ(c.Result, SockLastError());
            continue;
        }
        ASSERT_FALSE(entries.empty());
        const TAddrInfoEntry& first = entries[0];
        EXPECT_EQ(c.Family, first.Family);
        EXPECT_EQ(c.Family, first.Address.Family);
        EXPECT_EQ(c.Length, first.AddressLength);
        EXPECT_EQ(SOCK_STREAM, first.SocketType);
        EXPECT_EQ(c.Bytes, AddressBytes(first));
        // Both sides are in network order: PortNet gives the port as it stands in the record, so
        // the expected port is swapped, not the answer.
        EXPECT_EQ(htons(c.Port), first.Address.PortNet());
    }
}

int g_frees = 0;
// Holds the real function, so that the counting replacement still releases the list.
void (*g_realFree)(addrinfo*) = nullptr;
void CountingFree(addrinfo* List) {
    ++g_frees;
    g_realFree(List);
}
// EAI_SYSTEM tells the caller that the reason is in errno, so the wrapper has to translate errno
// here and not the returned code.
int FailingWithList(const char*, const char*, const addrinfo*, addrinfo** Result) {
    *Result = nullptr;
    errno = ECONNREFUSED;
    return EAI_SYSTEM;
}

TEST(SockApiNames, GetAddrInfoReleasesEveryListItGets) {
    // Has to be read before the swap. Afterwards the entry is CountingFree itself, which would
    // then call itself without end.
    g_realFree = SocketEntries.freeaddrinfo;
    TEntrySwap swap(SocketEntries.freeaddrinfo, CountingFree);
    std::vector<TAddrInfoEntry> entries;
    TAddrInfoHints hints;
    hints.Flags = 4;
    g_frees = 0;
    ASSERT_EQ(0, SockGetAddrInfo("127.0.0.1", "80", hints, entries));
    EXPECT_EQ(1, g_frees);
    ASSERT_EQ(0, SockGetAddrInfo("::1", nullptr, hints, entries));
    EXPECT_EQ(2, g_frees);

    // The counting swap stays active under this one, so a release attempted after the failure
    // would raise the count to 3.
    TEntrySwap failing(SocketEntries.getaddrinfo, FailingWithList);
    EXPECT_EQ(10061, SockGetAddrInfo("127.0.0.1", "80", hints, entries)) << "a system error goes through errno";
    EXPECT_EQ(2, g_frees) << "no list, nothing to release";
}

TEST(SockApiNames, GetNameInfoAnswersNumericTexts) {
    // The bad lengths fail for different reasons. 29 is one more than the largest record of 28 and
    // -1 is below 0, so both give 10014. 8 is within the record but too short for IPv6, which
    // gives 10047.
    struct {
        const char* Label;
        TSocketAddress Address;
        int Length;
        int Flags;
        bool WantService;
        int Result;
        const char* Host;
        const char* Service;
    } const cases[] = {
        {"IPv4", LoopbackAddress(AF_IPV4, 80), 16, 0x02 | 0x08, true, 0, "127.0.0.1", "80"},
        {"IPv6", LoopbackAddress(AF_IPV6, 443), 28, 0x02 | 0x08, true, 0, "::1", "443"},
        {"host only", LoopbackAddress(AF_IPV6, 443), 28, 0x02, false, 0, "::1", ""},
        {"length beyond the record", LoopbackAddress(AF_IPV4, 80), 29, 0x02, true, 10014, "", ""},
        {"negative length", LoopbackAddress(AF_IPV4, 80), -1, 0x02, true, 10014, "", ""},
        {"too short for the family", LoopbackAddress(AF_IPV6, 80), 8, 0x02, true, 10047, "", ""},
        {"flag without counterpart", LoopbackAddress(AF_IPV4, 80), 16, 0x40, true, 10022, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // A text that is not empty shows whether a failing call writes to the caller's string; an
        // empty one would hide a clear.
        std::string host = "unchanged";
        std::string service;
        // A null pointer asks for no service text. The local string then stays empty, which is
        // what the host only row expects.
        const int rc = SockGetNameInfo(c.Address, c.Length, &host, c.WantService ? &service : nullptr, c.Flags);
        EXPECT_EQ(c.Result, rc);
        if (rc != 0) {
            EXPECT_EQ(c.Result, SockLastError());
            EXPECT_EQ("unchanged", host);
            continue;
        }
        EXPECT_EQ(c.Host, host);
        EXPECT_EQ(c.Service, service);
    }
}

TEST(SockApiNames, GetNameInfoGivesAScopeByItsNumber) {
    TAddrInfoHints hints;
    hints.Flags = 0x04;  // AI_NUMERICHOST
    hints.Family = AF_IPV6;
    std::vector<TAddrInfoEntry> entries;
    ASSERT_EQ(0, SockGetAddrInfo("fe80::1%1", nullptr, hints, entries));
    ASSERT_FALSE(entries.empty());
    // Both flag sets must keep the scope as %1. The platform can write an interface name in that
    // place, so the number has to come out with or without the numeric service flag.
    for (const int flags : {0x02, 0x02 | 0x08}) {
        std::string host;
        std::string service;
        ASSERT_EQ(0, SockGetNameInfo(entries.front().Address, 28, &host, &service, flags));
        EXPECT_EQ("fe80::1%1", host);
        EXPECT_TRUE(IsIPv6Literal(host));
    }
}

TEST(SockApiNames, TextAddressesRoundTrip) {
    // Values are in network order, as they stand in an address record. The last text has length
    // 10: seven characters, the zero byte and two more, so the whole string reaches the wrapper.
    const std::pair<std::string, uint32_t> cases[] = {
        {"127.0.0.1", htonl(0x7F000001)},
        {"10.1.2.3", htonl(0x0A010203)},
        {"not an address", 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},
        {std::string("1.2.3.4\0.5", 10), 0xFFFFFFFFu},  // cut at the zero byte it would read as 1.2.3.4
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(value, SockInetAddr(text)) << text;
    EXPECT_EQ("127.0.0.1", SockInetNtoa(htonl(0x7F000001)));
    EXPECT_EQ("192.168.200.7", SockInetNtoa(SockInetAddr("192.168.200.7")));
    EXPECT_EQ(htons(8080), SockHtons(8080));
    EXPECT_EQ(8080, SockNtohs(SockHtons(8080)));
    EXPECT_EQ(htonl(0x01020304u), SockHtonl(0x01020304u));
    EXPECT_EQ(0x01020304u, SockNtohl(SockHtonl(0x01020304u)));
}

// Host lookups report through h_errno and not errno, so the replacement sets only that one.
hostent* HostLookupTryAgain(const char*) {
    h_errno = TRY_AGAIN;
    return nullptr;
}

TEST(SockApiNames, ClassicLookupsAnswerOrRecordTheirError) {
    // The classic lookups return records in storage that a later lookup may overwrite. Holding the
    // lock until they have been read keeps other users of it out, and because it is recursive this
    // thread can take it again.
    std::lock_guard<std::recursive_mutex> guard(SocketApiLock());
    hostent* host = SockGetHostByName("localhost");
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(AF_INET, host->h_addrtype);
    ASSERT_NE(nullptr, host->h_addr_list[0]);
    EXPECT_EQ(0, std::memcmp(host->h_addr_list[0], "\x7f\x00\x00\x01", 4));

    protoent* tcp = SockGetProtoByNumber(6);
    ASSERT_NE(nullptr, tcp);
    EXPECT_STREQ("tcp", tcp->p_name);
    servent* http = SockGetServByName("http", "tcp");
    ASSERT_NE(nullptr, http);
    EXPECT_EQ(htons(80), http->s_port);

    SetSocketError(0);
    EXPECT_EQ(nullptr, SockGetServByName("no-such-service-here", "tcp"));
    EXPECT_EQ(11004, SockLastError());
    SetSocketError(0);
    // The length of 15 covers the nine characters, the zero byte and ".evil". Cut at the zero byte
    // the name would be localhost and would be found, so the expected 11001 shows that it is
    // refused whole.
    EXPECT_EQ(nullptr, SockGetHostByName(std::string("localhost\0.evil", 15)));
    EXPECT_EQ(11001, SockLastError());
    TEntrySwap swap(SocketEntries.gethostbyname, HostLookupTryAgain);
    SetSocketError(0);
    EXPECT_EQ(nullptr, SockGetHostByName("anything"));
    EXPECT_EQ(11002, SockLastError());
}

size_t g_offered = 0;
int RecordingHostName(char* Buffer, size_t Length) {
    g_offered = Length;
    const char name[] = "recorded-host";
    std::memcpy(Buffer, name, sizeof name);
    return 0;
}
int TooLongHostName(char*, size_t) {
    errno = ENAMETOOLONG;
    return -1;
}

TEST(SockApiNames, HostNameOffers254BytesAndIsEmptyOnFailure) {
    char expected[256] = {};
    // One byte less than the array is offered, so the last zero stays as terminator even if the
    // name fills the rest.
    ASSERT_EQ(0, ::gethostname(expected, sizeof expected - 1));
    EXPECT_EQ(std::string(expected), SockHostName());
    {
        // The block ends this swap before the next one begins, so the next one saves the real
        // entry.
        TEntrySwap swap(SocketEntries.gethostname, RecordingHostName);
        EXPECT_EQ("recorded-host", SockHostName());
        EXPECT_EQ(254u, g_offered);
    }
    TEntrySwap swap(SocketEntries.gethostname, TooLongHostName);
    SetSocketError(0);
    EXPECT_EQ("", SockHostName());
    EXPECT_EQ(10063, SockLastError());
}

}  // namespace
}  // namespace hopcheck::test
