// SPDX-License-Identifier: MIT
// Socket options in Windows numbers and layouts, checked against what the platform's own
// getsockopt reads back, and read again through the wrapper.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <functional>

#include "tests/platform/sockapi_fixture.h"

namespace hopcheck::test {
namespace {

int PlatformInt(int Handle, int Level, int Option) {
    int v = -1;
    socklen_t len = sizeof v;
    // -1000 is no value that the cases expect, so a failed read cannot pass for an answer.
    if (::getsockopt(Handle, Level, Option, &v, &len) != 0) return -1000;
    // When the platform answers with a single byte, the other bytes of v still hold the ones from
    // -1. For a value of 5 the integer would be 0xFFFFFF05 on a little-endian machine, and the
    // mask gives 5.
    return len == 1 ? (v & 0xFF) : v;
}

timeval PlatformTime(int Handle, int Option) {
    // The result of the call is not checked here: after a failure both fields stay -1 and match
    // none of the expected times.
    timeval tv{-1, -1};
    socklen_t len = sizeof tv;
    ::getsockopt(Handle, SOL_SOCKET, Option, &tv, &len);
    return tv;
}

// The 4-byte value of a Windows linger record.
uint32_t LingerValue(uint16_t OnOff, uint16_t Seconds) {
    // The two 16-bit fields lie one after the other and are copied as bytes, so the result has the
    // memory layout of the record on either byte order. On a little-endian machine, on with 2
    // seconds gives 0x00020001.
    const uint16_t fields[2] = {OnOff, Seconds};
    uint32_t v;
    std::memcpy(&v, fields, sizeof v);
    return v;
}

// Level and Option are Windows numbers, such as 0xFFFF for the socket level and 41 for IPv6.
// CheckPlatform reads the same setting with the platform's constants, so a wrong translation
// cannot cancel itself out by being applied both ways.
struct TOptionCase {
    const char* Label;
    uint16_t Family;
    int Type;
    int Level;
    int Option;
    uint32_t Value;
    std::function<void(int Handle)> CheckPlatform;
    // False where the platform may answer with another number than the one set; Linux, for
    // example, reports a larger buffer than was asked for. The read must still succeed and give 4
    // bytes.
    bool ReadsBackSame;  // the wrapper's getsockopt answers the value set
};

TEST(SockApiOptions, SetOptionsReachThePlatformInItsTerms) {
    const TOptionCase cases[] = {
        {"linger 2500 ms: on, 2 s", AF_IPV4, SOCK_STREAM, 0xFFFF, 0x0080, LingerValue(1, 2500 / 1000),
         [](int h) {
             linger l{};
             socklen_t len = sizeof l;
             // A failed ASSERT leaves only this lambda, so the loop still goes on to close the
             // handle.
             ASSERT_EQ(0, ::getsockopt(h, SOL_SOCKET, SO_LINGER, &l, &len));
             EXPECT_EQ(1, l.l_onoff);
             EXPECT_EQ(2, l.l_linger);
         },
         true},
        {"linger off", AF_IPV4, SOCK_STREAM, 0xFFFF, 0x0080, LingerValue(0, 0),
         [](int h) {
             // Starts as on with 1 second, so the 0 expected below has to come from the platform.
             linger l{1, 1};
             socklen_t len = sizeof l;
             ASSERT_EQ(0, ::getsockopt(h, SOL_SOCKET, SO_LINGER, &l, &len));
             EXPECT_EQ(0, l.l_onoff);
         },
         true},
        {"receive buffer", AF_IPV4, SOCK_STREAM, 0xFFFF, 0x1002, 65536,
         [](int h) { EXPECT_GE(PlatformInt(h, SOL_SOCKET, SO_RCVBUF), 65536); }, false},
        {"send buffer", AF_IPV6, SOCK_STREAM, 0xFFFF, 0x1001, 32768,
         [](int h) { EXPECT_GE(PlatformInt(h, SOL_SOCKET, SO_SNDBUF), 32768); }, false},
        {"receive time-out 2500 ms", AF_IPV4, SOCK_STREAM, 0xFFFF, 0x1006, 2500,
         [](int h) {
             // Windows gives time-outs as one number of milliseconds, the platform keeps seconds
             // and microseconds: 2500 splits into 2 s and 500 ms, which is 500000 microseconds.
             const timeval tv = PlatformTime(h, SO_RCVTIMEO);
             EXPECT_EQ(2, tv.tv_sec);
             EXPECT_EQ(500000, tv.tv_usec);
         },
         true},
        {"send time-out 1000 ms", AF_IPV4, SOCK_STREAM, 0xFFFF, 0x1005, 1000,
         [](int h) {
             const timeval tv = PlatformTime(h, SO_SNDTIMEO);
             EXPECT_EQ(1, tv.tv_sec);
             EXPECT_EQ(0, tv.tv_usec);
         },
         true},
        {"reuse address", AF_IPV4, SOCK_STREAM, 0xFFFF, 0x0004, 1,
         [](int h) { EXPECT_NE(0, PlatformInt(h, SOL_SOCKET, SO_REUSEADDR)); }, false},
        {"broadcast", AF_IPV4, SOCK_DGRAM, 0xFFFF, 0x0020, 1,
         [](int h) { EXPECT_NE(0, PlatformInt(h, SOL_SOCKET, SO_BROADCAST)); }, false},
        {"IPv4 time to live", AF_IPV4, SOCK_STREAM, 0, 4, 33,
         [](int h) { EXPECT_EQ(33, PlatformInt(h, IPPROTO_IP, IP_TTL)); }, true},
        {"IPv4 multicast time to live", AF_IPV4, SOCK_DGRAM, 0, 10, 5,
         [](int h) { EXPECT_EQ(5, PlatformInt(h, IPPROTO_IP, IP_MULTICAST_TTL)); }, true},
        {"IPv4 multicast loopback off", AF_IPV4, SOCK_DGRAM, 0, 11, 0,
         [](int h) { EXPECT_EQ(0, PlatformInt(h, IPPROTO_IP, IP_MULTICAST_LOOP)); }, true},
        {"IPv6 hops", AF_IPV6, SOCK_STREAM, 41, 4, 17,
         [](int h) { EXPECT_EQ(17, PlatformInt(h, IPPROTO_IPV6, IPV6_UNICAST_HOPS)); }, true},
        {"IPv6 multicast hops", AF_IPV6, SOCK_DGRAM, 41, 10, 7,
         [](int h) { EXPECT_EQ(7, PlatformInt(h, IPPROTO_IPV6, IPV6_MULTICAST_HOPS)); }, true},
        {"IPv6 multicast loopback off", AF_IPV6, SOCK_DGRAM, 41, 11, 0,
         [](int h) { EXPECT_EQ(0, PlatformInt(h, IPPROTO_IPV6, IPV6_MULTICAST_LOOP)); }, true},
    };
    for (const TOptionCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const int handle = SockSocket(c.Family, c.Type, 0);
        ASSERT_GE(handle, 0);
        SetSocketError(0);
        // Each value is passed as 4 bytes, including the linger record with its two halves.
        EXPECT_EQ(0, SockSetOpt(handle, c.Level, c.Option, &c.Value, 4));
        EXPECT_EQ(0, SockLastError());
        c.CheckPlatform(handle);
        // None of the cases sets this value, so an answer that was never written cannot look like
        // the right one.
        uint32_t back = 0xDEADBEEF;
        int length = 4;
        EXPECT_EQ(0, SockGetOpt(handle, c.Level, c.Option, &back, length));
        EXPECT_EQ(4, length);
        if (c.ReadsBackSame) {
            EXPECT_EQ(c.Value, back);
        }
        SockClose(handle);
    }
}

TEST(SockApiOptions, ReadOnlyAnswersComeInWindowsTerms) {
    const int handle = SockSocket(AF_IPV4, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    int32_t value = -1;
    int length = 8;  // more room than needed: 4 bytes answered
    EXPECT_EQ(0, SockGetOpt(handle, 0xFFFF, 0x1008, &value, length));
    EXPECT_EQ(SOCK_STREAM, value);
    EXPECT_EQ(4, length);
    // length is now 4 from the first answer, so this read gets exactly the room it needs, where
    // the one before had 8.
    EXPECT_EQ(0, SockGetOpt(handle, 0xFFFF, 0x1007, &value, length));
    EXPECT_EQ(0, value) << "no pending error";
    SockClose(handle);
}

TEST(SockApiOptions, BadRequestsAreRefusedWithWindowsNumbers) {
    const int handle = SockSocket(AF_IPV4, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    const uint32_t one = 1;
    uint32_t out = 0;
    // The codes separate the reasons: 10042 for an option that is unknown or cannot be set, 10022
    // for an unknown level, 10014 for a missing value or too little room, and 10009 for a bad
    // handle. Option 0x1002 is accepted with 4 good bytes in the test above, so here only the
    // size, the pointer or the handle can be the cause.
    struct {
        const char* Label;
        std::function<int()> Call;
        int Code;
    } const cases[] = {
        {"unknown option", [&] { return SockSetOpt(handle, 0xFFFF, 0x1234, &one, 4); }, 10042},
        {"unknown level", [&] { return SockSetOpt(handle, 99, 4, &one, 4); }, 10022},
        {"short value", [&] { return SockSetOpt(handle, 0xFFFF, 0x1002, &one, 2); }, 10014},
        {"no value", [&] { return SockSetOpt(handle, 0xFFFF, 0x1002, nullptr, 4); }, 10014},
        {"pending error is read only", [&] { return SockSetOpt(handle, 0xFFFF, 0x1007, &one, 4); }, 10042},
        {"closed handle", [&] { return SockSetOpt(-1, 0xFFFF, 0x1002, &one, 4); }, 10009},
        {"short room to read", [&] {
             // One byte less than the 4 that an answer takes. The length is local to the lambda
             // because the call takes it by reference and may change it.
             int length = 3;
             return SockGetOpt(handle, 0xFFFF, 0x1002, &out, length);
         }, 10014},
        {"read unknown option", [&] {
             int length = 4;
             return SockGetOpt(handle, 0, 99, &out, length);
         }, 10042},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        SetSocketError(0);
        EXPECT_EQ(-1, c.Call());
        EXPECT_EQ(c.Code, SockLastError());
    }
    SockClose(handle);
}

}  // namespace
}  // namespace hopcheck::test
