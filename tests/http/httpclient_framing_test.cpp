// SPDX-License-Identifier: MIT
// The framing of a response against scripted loopback peers: interim heads skipped, status
// codes of three digits, lengths of digits only, chunked winning over a length, broken chunks
// and lone CRs inside a head; each response sent whole and again cut into small pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

// What an exchange left: its result, the socket's error, the status, the head's lines, the
// document, and whether the connection stayed open for another request.
struct TFramed {
    bool Ok = false;
    int32_t Error = 0;
    int32_t Code = 0;
    std::vector<std::string> Head;
    std::string Document;
    bool Open = false;
};

// One GET under "1.1" answered by Response (whole, or in pieces of Piece bytes); the peer
// then waits for the client's close, so a client that reads until the close would stall.
TFramed RunFramed(const std::string& Response, size_t Piece) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n");
    if (Piece > 0)
        peer.SendPieces(Response, Piece, 1);
    else
        peer.Send(Response);
    peer.ReadToClose();
    peer.Start();
    TFramed out;
    {
        auto http = ShortClient(3000);
        http->Protocol = "1.1";
        out.Ok = http->PerformRequest("GET", UrlOf(peer));
        out.Error = http->Sock().LastErrorCode();
        out.Code = http->ResultCode();
        for (int i = 0; i < http->Headers().Count(); ++i) out.Head.push_back(http->Headers()[i]);
        out.Document = http->Document().Text();
        out.Open = http->Sock().SocketHandle != -1;
    }
    EXPECT_TRUE(peer.Wait(5000));
    return out;
}

const std::string kOk2 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct TFramingCase {
    const char* Name;
    std::string Response;
    bool Ok;
    int32_t Error;   // the socket's error after the exchange
    int32_t Code;    // the status taken
    std::string Document;
    bool Open;       // the connection is kept for the next request
};

// Responses whose framing is sound, with the head the client takes, and those whose framing
// breaks the rules: 10120 with the connection closed, never a success with part of a body.
TEST(HttpFraming, EveryResponseIsFramedByTheRules) {
    const std::string fail;
    const TFramingCase cases[] = {
        // Interim heads: skipped, asked for or not, and the final head read in their place.
        {"EarlyHintsBeforeTheAnswer", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" + kOk2, true, 0,
         200, "ok", true},
        {"UnaskedContinue", "HTTP/1.1 100 Continue\r\n\r\n" + kOk2, true, 0, 200, "ok", true},
        {"InterimHeadLinesAnnounceNothing", "HTTP/1.1 103 Early Hints\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n"
                                            "Connection: close\r\n\r\n" + kOk2, true, 0, 200, "ok", true},
        {"SeveralInterimHeads", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: <x>\r\n\r\n"
                                "HTTP/1.1 102 Processing\r\n\r\n" + kOk2, true, 0, 200, "ok", true},
        {"InterimThenARedirect", "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n",
         true, 0, 302, "", true},
        {"SwitchingProtocolsUnasked", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + kOk2, false, 10120, 101,
         fail, false},
        {"InterimThenNoStatusLine", "HTTP/1.1 103 Early Hints\r\n\r\n<html>\r\n", false, 10120, 500, fail, false},
        // Status codes of three digits only.
        {"StatusHexadecimal", "HTTP/1.1 0x12D Moved\r\nContent-Length: 0\r\n\r\n", false, 10120, 500, fail, false},
        {"StatusWithPlus", "HTTP/1.1 +302 Found\r\nContent-Length: 0\r\n\r\n", false, 10120, 500, fail, false},
        {"StatusLeadingZero", "HTTP/1.1 0302 Found\r\nContent-Length: 0\r\n\r\n", false, 10120, 500, fail, false},
        {"StatusFourDigits", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", false, 10120, 500, fail, false},
        {"StatusNegative", "HTTP/1.1 -200 OK\r\nContent-Length: 0\r\n\r\n", false, 10120, 500, fail, false},
        {"StatusMissing", "HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, 10120, 500, fail, false},
        {"StatusOfNoClass", "HTTP/1.1 000 OK\r\nContent-Length: 0\r\n\r\n", false, 10120, 500, fail, false},
        {"StatusBelow100", "HTTP/1.1 099 OK\r\nContent-Length: 0\r\n\r\n", false, 10120, 500, fail, false},
        {"StatusUnknownButThreeDigits", "HTTP/1.1 799 Odd\r\nContent-Length: 2\r\n\r\nok", true, 0, 799, "ok", true},
        // Content-Length: digits only, one value.
        {"LengthWithoutSpace", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello", true, 0, 200, "hello", true},
        {"LengthAfterATab", "HTTP/1.1 200 OK\r\nContent-Length:\t5\t\r\n\r\nhello", true, 0, 200, "hello", true},
        {"LengthTwiceTheSame", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok", true, 0, 200, "ok", true},
        {"LengthListOfOneValue", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok", true, 0, 200, "ok", true},
        {"LengthLeadingZeros", "HTTP/1.1 200 OK\r\nContent-Length: 002\r\n\r\nok", true, 0, 200, "ok", true},
        {"LengthsInConflict", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nokk", false, 10120, 200, fail,
         false},
        {"LengthListInConflict", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nokk", false, 10120, 200, fail, false},
        {"LengthHexadecimal", "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nhello", false, 10120, 200, fail, false},
        {"LengthWithPlus", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", false, 10120, 200, fail, false},
        {"LengthWithDollar", "HTTP/1.1 200 OK\r\nContent-Length: $5\r\n\r\nhello", false, 10120, 200, fail, false},
        {"LengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", false, 10120, 200, fail, false},
        {"LengthEmpty", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nhello", false, 10120, 200, fail, false},
        {"LengthTwoWords", "HTTP/1.1 200 OK\r\nContent-Length: 5 5\r\n\r\nhello", false, 10120, 200, fail, false},
        // Chunked wins over a length whatever the order; the connection is not kept.
        {"ChunkedAfterALength", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         true, 0, 200, "ok", false},
        {"LengthAfterChunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         true, 0, 200, "ok", false},
        {"ChunkedWithoutSpace", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true, 0, 200, "ok",
         true},
        // Chunks: hex digits before an extension, and each chunk's data ended by its line end.
        {"ChunkSizesInEveryForm", kChunked + "1 ;ext=1\r\no\r\n0001\r\nk\r\nA\r\n0123456789\r\n0\r\n\r\n", true, 0, 200,
         "ok0123456789", true},
        {"ChunkSizeNotHex", kChunked + "zz\r\nok\r\n0\r\n\r\n", false, 10120, 200, fail, false},
        {"ChunkSizeWithPrefix", kChunked + "0x2\r\nok\r\n0\r\n\r\n", false, 10120, 200, fail, false},
        {"ChunkSizeNegative", kChunked + "-2\r\nok\r\n0\r\n\r\n", false, 10120, 200, fail, false},
        {"ChunkSizeEmpty", kChunked + "\r\n2\r\nok\r\n0\r\n\r\n", false, 10120, 200, fail, false},
        {"ChunkSizeThenWords", kChunked + "2 zz\r\nok\r\n0\r\n\r\n", false, 10120, 200, fail, false},
        {"ChunkSizeAfterGoodChunks", kChunked + "2\r\nok\r\nzz\r\nmore\r\n0\r\n\r\n", false, 10120, 200, fail, false},
        {"ChunkDataRunsOn", kChunked + "2\r\nokX\r\n0\r\n\r\n", false, 10120, 200, fail, false},
        {"ChunkDataWithoutLineEnd", kChunked + "2\r\nok0\r\n\r\n", false, 10120, 200, fail, false},
        {"EmptyLineBetweenChunks", kChunked + "2\r\nok\r\n\r\n0\r\n\r\n", false, 10120, 200, fail, false},
        // A CR inside a head is no line end: it is read as a space.
        {"LoneCrHidesALength", "HTTP/1.1 200 OK\r\nX-Note: a\rContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcd", true, 0, 200,
         "abcd", true},
        {"CrCrLfEndsOnce", "HTTP/1.1 200 OK\r\r\nContent-Length: 2\r\r\n\r\nok", true, 0, 200, "ok", true},
        {"BareLfEndsALine", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", true, 0, 200, "ok", true},
    };
    for (const TFramingCase& c : cases) {
        for (const size_t piece : {size_t(0), size_t(3)}) {
            SCOPED_TRACE(std::string(c.Name) + (piece ? " in pieces" : " whole"));
            const TFramed r = RunFramed(c.Response, piece);
            EXPECT_EQ(r.Ok, c.Ok);
            EXPECT_EQ(r.Error, c.Error);
            EXPECT_EQ(r.Code, c.Code);
            EXPECT_EQ(r.Open, c.Open);
            if (c.Ok) {
                EXPECT_EQ(r.Document, c.Document);
                ASSERT_FALSE(r.Head.empty());
                // The head kept is the final one.
                EXPECT_EQ(r.Head[0].substr(0, 12), "HTTP/1.1 " + std::to_string(c.Code));
            }
        }
    }
}

// The head a lone CR leaves: one line where the CR stood, so no line is made up.
TEST(HttpFraming, ALoneCrInAHeadLineIsASpace) {
    const TFramed r = RunFramed("HTTP/1.1 302 Found\r\nX-Note: a\rLocation: /injected\r\nContent-Length: 0\r\n\r\n", 0);
    ASSERT_TRUE(r.Ok);
    const std::vector<std::string> head = {"HTTP/1.1 302 Found", "X-Note: a Location: /injected", "Content-Length: 0", ""};
    EXPECT_EQ(r.Head, head);
}

// Interim heads and a length without a space on a kept connection: the next request is
// answered on the same connection at once, where reading to the close would stall.
TEST(HttpFraming, AKeptConnectionStaysInStep) {
    const std::string first = "HTTP/1.1 103 Early Hints\r\nLink: <x>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length:3\r\n\r\none";
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(first);
    peer.ReadCount(Head({"GET / HTTP/1.1", HostLine(peer), kAgentLine, "Content-Length: 0"}).size());
    peer.Send(kOk2).ReadToClose();
    peer.Start();
    {
        auto http = ShortClient(20000);
        http->Protocol = "1.1";
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
        EXPECT_EQ(http->ResultCode(), 200);
        EXPECT_EQ(http->Document().Text(), "one");
        http->ResetRequest();
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
        EXPECT_EQ(http->Document().Text(), "ok");
    }
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 1);
}

// Set-Cookie without a space after the colon is a cookie like any other.
TEST(HttpFraming, SetCookieWithoutASpace) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nSet-Cookie:a=1\r\nSet-Cookie:\tb=2; Path=/\r\nContent-Length: 0\r\n\r\n");
    peer.ReadToClose();
    peer.Start();
    {
        auto http = ShortClient();
        http->Protocol = "1.1";
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
        EXPECT_EQ(http->Cookies().Text(), "a=1\r\nb=2\r\n");
    }
    ASSERT_TRUE(peer.Wait(5000));
}

}  // namespace
}  // namespace hopcheck::test
