// SPDX-License-Identifier: MIT
// Error descriptions, the exception, error capture, the exempt codes and the stop flag.
#include <cerrno>

#include "platform/sockapi.h"
#include "platform/sockerrors.h"
#include "tests/socket/core_fixture.h"

namespace hopcheck::test {
namespace {

// The texts themselves live in the platform's table (checked there for order and
// coverage); the description reads that table and words everything else.
TEST(CoreErrorDesc, ListedNumbersReadTheTableOthersAreWorded) {
    // Looping over the table itself covers rows added later without a change here.
    for (const TSocketErrorText& row : SocketErrorTexts) EXPECT_EQ(row.Text, TBlockSocket::GetErrorDesc(row.Code));
    struct TCase {
        int32_t Code;
        const char* Text;
    };
    // Code 0 gives an empty text, not the "Other" wording. 10072 lies between listed numbers
    // without being listed, so the lookup has to match the exact code and not just the table's
    // range.
    const TCase cases[] = {
        {0, ""},
        {10004, "Interrupted system call"},
        {10060, "Connection timed out"},
        {10109, "Class type not found"},
        {11004, "Valid name, no data record of requested type"},
        // Numbers outside the table, negative ones included.
        {1, "Other Winsock error (1)"},
        {-5, "Other Winsock error (-5)"},
        {10000, "Other Winsock error (10000)"},
        {10072, "Other Winsock error (10072)"},
        {11005, "Other Winsock error (11005)"},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.Text, TBlockSocket::GetErrorDesc(c.Code)) << c.Code;
}

TEST(CoreErrorDesc, ExceptionMessageCarriesCodeAndText) {
    const ESocketError e(10060, "Connection timed out");
    EXPECT_STREQ("TCP/IP Socket error 10060: Connection timed out", e.what());
    EXPECT_EQ(10060, e.ErrorCode);
    EXPECT_EQ("Connection timed out", e.ErrorMessage);
}

TEST_F(CoreTest, CaptureErrorCountsOnlyMinusOneAsFailure) {
    struct TCase {
        int Result;
        int Expected;
    };
    const TCase cases[] = {{0, 0}, {1, 0}, {-2, 0}, {65535, 0}, {-1, 10048}};
    for (const TCase& c : cases) {
        // The OS error is set anew for each case, so a result other than -1 has to yield 0
        // although an error is waiting. Being negative is not enough (-2), and neither is 65535,
        // which is -1 cut to 16 bits.
        SetSocketError(10048);
        EXPECT_EQ(c.Expected, Sock.CaptureError(c.Result)) << c.Result;
        EXPECT_EQ(c.Expected, Sock.LastErrorCode());
        EXPECT_EQ(TBlockSocket::GetErrorDesc(c.Expected), Sock.LastErrorText());
    }
    EXPECT_TRUE(Reports.empty()) << "capturing reports nothing";
}

TEST_F(CoreTest, RaiseIfFailedExemptsWouldBlockAndInProgress) {
    Sock.RaiseExcept = true;
    // The exempt codes stay readable as the last error; they are just neither reported nor raised.
    for (int code : {0, 10035, 10036}) {
        Sock.SetLastError(code);
        EXPECT_NO_THROW(Sock.RaiseIfFailed()) << code;
        EXPECT_EQ(TBlockSocket::GetErrorDesc(code), Sock.LastErrorText());
    }
    EXPECT_TRUE(Reports.empty());
    // 10037 directly follows the exempt pair and shows where the exemption ends.
    Sock.SetLastError(10037);
    EXPECT_THROW(Sock.RaiseIfFailed(), ESocketError);
    ASSERT_EQ(1u, Reports.size());
    EXPECT_EQ(SR_Error, Reports[0].Reason);
    EXPECT_EQ("10037,Operation already in progress", Reports[0].Value);
    // RaiseExcept controls only the throw: with it off, the error is still reported.
    Sock.RaiseExcept = false;
    Sock.SetLastError(77);
    EXPECT_NO_THROW(Sock.RaiseIfFailed());
    EXPECT_EQ("77,Other Winsock error (77)", Reports.back().Value);
}

TEST_F(CoreTest, StopFlagStopsOneSendAndIsCleared) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("second");
    Connect(peer);
    // The flag is set before the call, so SendText stops without writing, clears the flag and
    // fails with 10053. The next send then runs normally.
    Sock.StopFlag = true;
    Sock.SendText("first");
    EXPECT_EQ(10053, Sock.LastErrorCode());
    EXPECT_EQ("Software caused connection abort", Sock.LastErrorText());
    EXPECT_FALSE(Sock.StopFlag);
    EXPECT_EQ(0, CountOf(SR_BytesWritten));
    EXPECT_EQ(std::vector<std::string>{"10053,Software caused connection abort"}, ValuesOf(SR_Error));
    Sock.SendText("second");
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(peer.Wait());
    EXPECT_EQ("second", peer.Received());
    // Six bytes are "second" alone; had the stopped "first" been counted, the sum would be 11.
    EXPECT_EQ(6, Sock.BytesSent);
}

TEST_F(CoreTest, StopFlagStopsOneReceive) {
    TLoopbackPeer peer;
    peer.Accept().Send("data").Pause(100);
    Connect(peer);
    // Waiting for the data first makes sure that the 0 from ReceiveBytes comes from the flag and
    // not from an empty socket.
    ASSERT_TRUE(Sock.WaitReadable(kLongWait));
    Sock.StopFlag = true;
    char buf[8];
    EXPECT_EQ(0, Sock.ReceiveBytes(buf, sizeof buf));
    EXPECT_EQ(10053, Sock.LastErrorCode());
    EXPECT_FALSE(Sock.StopFlag);
    EXPECT_EQ(0, CountOf(SR_BytesRead));
    // The stopped receive took nothing from the OS, so the whole text is still there to read.
    EXPECT_EQ("data", Sock.ReadAvailable(kLongWait));
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, StopFlagWithRaiseExceptRaises) {
    TLoopbackPeer peer;
    peer.Accept();
    Connect(peer);
    Sock.RaiseExcept = true;
    Sock.StopFlag = true;
    EXPECT_THROW(Sock.SendText("x"), ESocketError);
    // The flag is cleared even when the call leaves by an exception, so it cannot stop a later
    // call as well.
    EXPECT_FALSE(Sock.StopFlag);
    EXPECT_TRUE(peer.Wait());
}

}  // namespace
}  // namespace hopcheck::test
