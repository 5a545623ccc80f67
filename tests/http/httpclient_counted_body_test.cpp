// SPDX-License-Identifier: MIT
// The HTTP client with KeepDocument off: every body mode read and counted but not kept, the
// same answers as with the document kept, and a kept connection still in step.
#include <gtest/gtest.h>

#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

// One response and what it must give in all three modes. Bytes is the body without its framing; -1
// marks a body cut short, whose count is not checked.
struct TCountedCase {
    const char* Name;
    std::string Response;
    bool Result;
    int64_t Bytes;
};

TEST(HttpCountedBody, EveryModeIsCountedAndNotKept) {
    const std::string big(200000, 'b');  // over several pieces of the by-length read
    std::string small;                     // many chunks in one packet: taken in place
    // Hex 64 is 100, so the thousand chunks carry 100,000 bytes of data in 106,000 on the wire.
    for (int i = 0; i < 1000; ++i)
        small += "64\r\n" + std::string(100, 'c') + "\r\n";
    // The counts show what belongs to a body. "EXTRA" lies past the length of 5 and is left out,
    // and a 204 has no body whatever its length says. Hex 30d40 is 200,000, which with the 3 bytes
    // of "abc" gives 200,003. The short ones stop after 3 bytes of the 100,000 or 16 announced,
    // and must fail even when nothing is kept.
    const TCountedCase cases[] = {
        {"ByLength", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, 5},
        {"ByLengthBig", "HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n" + big, true, 200000},
        {"UntilClose", "HTTP/1.0 200 OK\r\n\r\n" + big, true, 200000},
        {"Chunked", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n30d40\r\n" + big + "\r\n0\r\n\r\n",
         true, 200003},
        {"ManySmallChunks", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + small + "0\r\n\r\n", true, 100000},
        {"NoBody", "HTTP/1.0 204 No Content\r\nContent-Length: 4\r\n\r\n", true, 0},
        {"LengthCutShort", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nabc", false, -1},
        {"ChunkCutShort", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", false, -1},
    };
    // Kept; counted, the plain connection's bytes dropped by the OS; counted through a read
    // filter, which sees every byte, so they are received and dropped here.
    enum TMode { Kept, Counted, Filtered };
    for (const TCountedCase& c : cases) {
        for (const TMode mode : {Kept, Counted, Filtered}) {
            const bool keep = mode == Kept;
            SCOPED_TRACE(std::string(c.Name) + (keep ? " kept" : mode == Counted ? " counted" : " filtered"));
            TLoopbackPeer peer;
            // Pieces of 7000 bytes spread the big bodies over many reads, so the count has to add
            // up across them.
            peer.Accept().ReadUntil("\r\n\r\n").SendPieces(c.Response, 7000, 1).Close();
            peer.Start();
            auto http = ShortClient();
            http->KeepDocument = keep;
            size_t filtered = 0;
            // The filter must be in place before the request: its presence alone makes CanDropInOs
            // false, and it has to see the head as well.
            if (mode == Filtered)
                http->Sock().OnReadFilter = [&filtered](TBlockSocket*, std::string& Bytes) { filtered += Bytes.size(); };
            EXPECT_EQ(http->Sock().CanDropInOs(), mode != Filtered);
            EXPECT_EQ(http->PerformRequest("GET", UrlOf(peer)), c.Result);
            ASSERT_TRUE(peer.Wait(5000));
            if (mode == Filtered && c.Bytes >= 0) {
                EXPECT_GE(filtered, static_cast<size_t>(c.Bytes));  // the head's bytes and the body's
            }
            if (c.Bytes >= 0) {
                EXPECT_EQ(http->BodyBytes(), c.Bytes);
            }
            // Only a complete body is compared with the document, since a failed exchange may
            // leave part of one.
            if (keep && c.Result) {
                EXPECT_EQ(http->Document().Size(), c.Bytes);
            }
            // Checked for failures too: a body cut short leaves nothing in the document either.
            if (!keep) {
                EXPECT_EQ(http->Document().Size(), 0);
            }
        }
    }
}

TEST(HttpCountedBody, TheFileSizeLimitCountsWhatWasDropped) {
    // Bodies over 150,000 bytes arriving in pieces: each piece is dropped, the sum still counts.
    std::string chunked;
    // Hex 7d0 is 2000. The 75th chunk brings the sum to exactly 150,000 and the 76th passes it,
    // though no single chunk comes near the limit.
    for (int i = 0; i < 100; ++i)
        chunked += "7d0\r\n" + std::string(2000, 'c') + "\r\n";
    const std::string cases[] = {
        "HTTP/1.0 200 OK\r\n\r\n" + std::string(200000, 'u'),
        "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n",
    };
    for (const std::string& response : cases) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(response.substr(0, 40) + (keep ? " kept" : " counted"));
            TLoopbackPeer peer;
            peer.Accept().ReadUntil("\r\n\r\n").SendPieces(response, 7000, 1).Close();
            peer.Start();
            auto http = ShortClient();
            http->KeepDocument = keep;
            // Neither response announces a length, so the limit can only be met by counting while
            // the body arrives, whether it is kept or not.
            http->MaxFileSize = 150000;
            EXPECT_FALSE(http->PerformRequest("GET", UrlOf(peer)));
            EXPECT_EQ(http->Sock().LastErrorCode(), 10040);
            ASSERT_TRUE(peer.Wait(5000));
        }
    }
}

// Three answers on one connection, the bodies dropped. One byte too many or too few taken from the
// first 70,000 would spoil the next status line, so the later requests prove the count.
TEST(HttpCountedBody, AKeptConnectionStaysInStep) {
    TLoopbackPeer peer;
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x');
    const std::string second = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n";
    const std::string third = "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!";
    peer.Accept().ReadUntil("\r\n\r\n").Send(first).ReadCount(1).ReadUntil("\r\n\r\n").Send(second);
    peer.ReadCount(1).ReadUntil("\r\n\r\n").Send(third).ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    http->KeepDocument = false;
    // Indexed by request. The count starts afresh each time, 70000 and then 2, and the 404 is
    // still a successful exchange with its 3 bytes counted.
    const int64_t want[] = {70000, 2, 3};
    const int32_t codes[] = {200, 200, 404};
    for (int i = 0; i < 3; ++i) {
        http->ResetRequest();
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/" + std::to_string(i)))) << i;
        EXPECT_EQ(http->ResultCode(), codes[i]);
        EXPECT_EQ(http->BodyBytes(), want[i]);
        EXPECT_EQ(http->Document().Size(), 0);
    }
    // The peer's script ends by reading until the close, so the client has to close before the
    // wait.
    http->Sock().CloseConnection();
    ASSERT_TRUE(peer.Wait(5000));
    // A client that lost step and connected again would show here as a second connection.
    EXPECT_EQ(peer.Connections(), 1);
}

}  // namespace
}  // namespace hopcheck::test
