// SPDX-License-Identifier: MIT
// The HTTP client against servers that send too much outside the body: over-long lines,
// over-long heads, too many header lines, endless empty lines, over-long trailers and chunk
// size lines, and chunk sizes too large to hold.
#include <gtest/gtest.h>

#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

// Scripted loopback peers answer the client with status lines, headers, trailers, chunk sizes and
// interim answers that are over or at a limit. The two string builders make the filler, and each
// table entry gets its own peer and client. Over a limit, the request must fail with one error
// code and a closed socket; at a limit, it must succeed with its headers and body intact. The last
// test uses one client for both outcomes. Each peer's script is complete before Start, and Wait
// comes once the client's side is closed.
std::string Lines(int Count, const std::string& Line) {
    std::string out;
    for (int i = 0; i < Count; ++i) out += Line + "\r\n";
    return out;
}

// The lines run from 8 bytes for X-0 to 11 for X-1000, so 1001 of them make only 9901 bytes and it
// is their count that goes over, not their size.
std::string NumberedLines(int Count) {
    std::string out;
    for (int i = 0; i < Count; ++i) out += "X-" + std::to_string(i) + ": v\r\n";
    return out;
}

const std::string kStatus = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct TLimitCase {
    const char* name;
    std::string response;
    bool expect100 = false;
};

TEST(HttpLimits, OverTheLimitFailsWithNoBufferSpaceAndCloses) {
    // The header line case holds 3 + 102398 = 102401 bytes, one over 100 KiB, while the 300 KiB
    // head is built from 80 KiB lines that each fit. Chunk sizes are hexadecimal: 80000000 is
    // 2^31, one more than a signed 32-bit integer holds. In the 103 case, Lines adds the empty
    // line that ends each of the 21 interim heads.
    const TLimitCase cases[] = {
        {"StatusLineOver100KiB", "HTTP/1.1 200 " + std::string(100 * 1024, 'a')},
        {"HeaderLineOver100KiB", kStatus + "X: " + std::string(100 * 1024 - 2, 'b') + "\r\n\r\n"},
        {"HeadOver300KiB", kStatus + Lines(4, "X: " + std::string(80 * 1024, 'c')) + "\r\n"},
        {"Over1000HeaderLines", kStatus + NumberedLines(1001) + "\r\n"},
        {"EndlessEmptyLinesBeforeTheStatus", Lines(160 * 1024, "")},
        {"TrailerOver1000Lines", kChunked + "2\r\nab\r\n0\r\n" + NumberedLines(1001) + "\r\n"},
        {"TrailerLineOver100KiB", kChunked + "0\r\nX: " + std::string(100 * 1024, 'd') + "\r\n\r\n"},
        {"ChunkSizeLineOver100KiB", kChunked + std::string(100 * 1024 + 1, '0')},
        {"ChunkSizeAboveWhatFits", kChunked + "80000000\r\n" + std::string(1000, 'e')},
        {"ChunkSizeFarAboveWhatFits", kChunked + "1000000000000000000000000;x\r\n"},
        {"InterimAnswerLineOver100KiB", "HTTP/1.1 100 Continue\r\nX: " + std::string(100 * 1024, 'f') + "\r\n\r\n", true},
        {"InterimAnswerOver1000Lines", "HTTP/1.1 100 Continue\r\n" + NumberedLines(1001) + "\r\n", true},
        {"Over20InterimHeads", Lines(21, "HTTP/1.1 103 Early Hints\r\nLink: <x>\r\n") + "HTTP/1.1 200 OK\r\n\r\n"},
    };
    for (const TLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.response).ReadToClose();
        peer.Start();
        auto http = ShortClient();
        http->Protocol = "1.1";
        // These cases answer with 100 Continue, so the request asks for that step and has a body
        // to hold back.
        if (c.expect100) {
            http->Status100 = true;
            AppendTextToStream(http->Document(), "body");
        }
        EXPECT_FALSE(http->PerformRequest("GET", UrlOf(peer)));
        // This is the Winsock number of WSAENOBUFS.
        EXPECT_EQ(http->Sock().LastErrorCode(), 10055);
        EXPECT_EQ(http->Sock().LastErrorText(), "No Buffer space available");
        EXPECT_EQ(http->Sock().SocketHandle, -1);
        // The client closed even under "1.1", so the peer's read to the close ends.
        ASSERT_TRUE(peer.Wait(5000));
        EXPECT_EQ(peer.Connections(), 1);
    }
}

TEST(HttpLimits, AtTheLimitStillWorks) {
    const std::string longLine = "X: " + std::string(100 * 1024 - 3, 'a');  // exactly 100 KiB
    // headerCount includes the status line and the closing empty line: 999 numbered lines and
    // Content-Length give 1 + 1000 + 1 = 1002. Trailer lines stay out of the headers, so that case
    // expects 3.
    const struct {
        const char* name;
        std::string response;
        int headerCount;
        std::string document;
    } cases[] = {
        {"ALineOfExactly100KiB", kStatus + longLine + "\r\nContent-Length: 2\r\n\r\nok", 4, "ok"},
        {"Exactly1000HeaderLines", kStatus + NumberedLines(999) + "Content-Length: 2\r\n\r\nok", 1002, "ok"},
        {"TrailerOf1000Lines", kChunked + "2\r\nok\r\n0\r\n" + NumberedLines(1000) + "\r\n", 3, "ok"},
        {"HeadJustUnder300KiB", kStatus + Lines(2, longLine) + Lines(900, "X: 12345678901234567890123456789012345678901234567890123456789012345678901234567890") + "Content-Length: 2\r\n\r\nok", 905, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This checks the table itself: a response of 307300 bytes or more, body included, stops
        // the test before a request is made.
        ASSERT_LT(c.response.size(), 300u * 1024u + 100u);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.response).ReadToClose();
        peer.Start();
        auto http = ShortClient();
        EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
        EXPECT_EQ(http->Sock().LastErrorCode(), 0);
        EXPECT_EQ(http->Headers().Count(), c.headerCount);
        EXPECT_EQ(http->Document().Text(), c.document);
        // Destroying the client makes sure its socket is closed, which the peer's ReadToClose
        // needs before Wait can succeed.
        http.reset();
        ASSERT_TRUE(peer.Wait(5000));
    }
}

TEST(HttpLimits, AFailedExchangeLeavesTheClientReadyForTheNext) {
    TLoopbackPeer peer;
    // The two answers belong to separate Accepts, so the second request gets its "ok" only over a
    // new connection.
    peer.Accept().ReadUntil("\r\n\r\n").Send(kStatus + NumberedLines(1001) + "\r\n").ReadToClose();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    EXPECT_FALSE(http->PerformRequest("GET", UrlOf(peer)));
    http->ResetRequest();
    EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Document().Text(), "ok");
    http.reset();
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 2);
}

}  // namespace
}  // namespace hopcheck::test
