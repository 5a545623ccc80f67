// SPDX-License-Identifier: MIT
// The HTTP client reading responses from a scripted loopback peer: status line, header
// lines, the three body modes, responses without a body, the close rules, connection reuse
// and cookies.
#include <gtest/gtest.h>

#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

// The size of a plain GET of Path under "1.1" to Peer: a second request on a connection is
// awaited by its size, since the first one already ends the bytes received with an empty line.
size_t Get11Size(const TLoopbackPeer& Peer, const std::string& Path) {
    // The size holds only for a client with "1.1", the default agent and no cookies or extra
    // lines. Any further header would make the peer answer before the request is complete.
    return Head({"GET " + Path + " HTTP/1.1", HostLine(Peer), kAgentLine, "Content-Length: 0"}).size();
}

// Waits (bounded) until the server's close of a kept connection has reached the client.
void AwaitServerClose(THTTPSend& Http) {
    // A close makes the socket readable, which ends the loop. The bound is 50 waits of 100 ms,
    // about five seconds, and running out of them is not reported here but shows in the checks
    // that follow.
    for (int i = 0; i < 50 && !Http.Sock().WaitReadable(100); ++i) {
    }
}

// One response that has no body by rule, with the request line the peer should have seen for it.
struct TNoBodyCase {
    const char* name;
    const char* method;
    const char* statusLine;
    const char* sentLine;
};

TEST(HttpResponse, HeadAnd204And304ReadNoBody) {
    const TNoBodyCase cases[] = {
        {"HEAD", "HEAD", "HTTP/1.0 200 OK", "HEAD / HTTP/1.0"},
        {"NoContent", "GET", "HTTP/1.0 204 No Content", "GET / HTTP/1.0"},
        {"NotModified", "GET", "HTTP/1.0 304 Not Modified", "GET / HTTP/1.0"},
    };
    for (const TNoBodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A length is announced but no body follows: reading one would run into the time-out.
        TLoopbackPeer peer;
        // The peer keeps the connection open after the head, so the five announced bytes neither
        // arrive nor are cut off by a close.
        peer.Accept().ReadUntil("\r\n\r\n").Send(std::string(c.statusLine) + "\r\nContent-Length: 5\r\n\r\n").ReadToClose();
        peer.Start();
        auto http = ShortClient(2000);
        EXPECT_TRUE(http->PerformRequest(c.method, UrlOf(peer)));
        ASSERT_TRUE(peer.Wait(5000));
        EXPECT_EQ(TextBefore(peer.Received(), "\r\n"), c.sentLine);
        EXPECT_EQ(http->Document().Size(), 0);
        // The three lines are the status line, Content-Length and the empty line.
        EXPECT_EQ(http->Headers().Count(), 3);
        EXPECT_EQ(http->DownloadSize(), 0);
    }
}

TEST(HttpResponse, LowerCaseHeadIsSentUpperCasedButReadsTheBody) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    // The method is upper-cased for sending, but the rule that HEAD has no body goes by the
    // caller's spelling. With "head" the client reads the five bytes like those of any other
    // response.
    EXPECT_TRUE(http->PerformRequest("head", UrlOf(peer)));
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(TextBefore(peer.Received(), "\r\n"), "HEAD / HTTP/1.0");
    EXPECT_EQ(http->Document().Text(), "hello");
}

TEST(HttpResponse, StatusLineForms) {
    const struct {
        const char* line;
        int code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", 404, "Not Found"},
        {"HTTP/1.0 200", 200, ""},
        {"http/1.0   302   Moved  Away  ", 302, "Moved  Away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(std::string(c.line) + "\r\nContent-Length: 0\r\n\r\n").ReadToClose();
        peer.Start();
        auto http = ShortClient();
        EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
        ASSERT_TRUE(peer.Wait(5000));
        EXPECT_EQ(http->ResultCode(), c.code);
        EXPECT_EQ(http->ResultString(), c.reason);
        // The status line itself is kept as received, spaces included; the trimming concerns only
        // the parsed values.
        EXPECT_EQ(http->Headers()[0], c.line);
    }
}

// A CR after a head that LFs ended is no part of its line end: a byte no request asked for,
// so the kept connection is not used again.
TEST(HttpResponse, ACrAfterAHeadEndedByLfsIsUnaskedData) {
    TLoopbackPeer peer;
    // The pause makes the CR arrive apart from the head, after the client has already seen the
    // head end with its second LF.
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 204 No Content\n\n").Pause(50).Send("\r").ReadToClose();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->ResultCode(), 204);
    // Waits until the late CR has arrived. A second request sent before it would find nothing
    // unasked on the connection, and the test would depend on timing.
    for (int i = 0; i < 50 && !http->Sock().WaitReadable(100); ++i) {
    }
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Document().Text(), "two");
    http.reset();
    ASSERT_TRUE(peer.Wait(5000));
    // The second connection is the proof that the first was given up, although both sides had left
    // it open.
    EXPECT_EQ(peer.Connections(), 2);
}

// A response (sent whole, and again cut into small pieces) and what the client makes of it.
struct TBodyCase {
    const char* name;
    std::string response;
    bool result;
    // Compared only when result is true. What a failed exchange leaves in the document is not laid
    // down here.
    std::string document;
    // Checked for failed exchanges too. The default is the client's own, which stays when a
    // response names no type.
    std::string mimeType = "text/html";
};

TEST(HttpResponse, BodyModesWholeAndInPieces) {
    const std::string alpha = "abcdefghijklmnopqrstuvwxyz";
    // Chunk sizes are hexadecimal: "1a" announces the 26 letters of alpha, "A" ten digits, and
    // "10" sixteen bytes, of which ChunkCutShort sends three. With a length, bytes beyond it are
    // left out, so "helloEXTRA" with length 5 gives "hello". A length that is no decimal number
    // fails the exchange, even when a good one came before it.
    const TBodyCase cases[] = {
        {"ByLength", "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, "hello",
         "text/plain; charset=utf-8"},
        {"LowerCaseHead", "HTTP/1.0 200 OK\r\ncontent-length: 3\r\ncontent-type:  a/b \r\n\r\nabcdef", true, "abc", "a/b"},
        {"BareLineEnds", "HTTP/1.0 200 OK\nContent-Length: 4\n\nbody", true, "body"},
        {"MixedLineEnds", "HTTP/1.0 200 OK\nContent-Length: 4\r\n\nbody", true, "body"},
        {"LengthNoNumber", "HTTP/1.0 200 OK\r\nContent-Length: lots\r\n\r\nall of it", false, ""},
        {"LaterBadLength", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: x\r\n\r\nabcd", false, ""},
        {"HexLength", "HTTP/1.0 200 OK\r\nContent-Length: 0x3\r\n\r\nabcd", false, ""},
        {"NoLengthReadsToClose", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, "until the end"},
        {"Chunked", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;ext=1\r\n" + alpha + "\r\n0\r\n\r\n", true, alpha},
        {"ChunkedSeveralWithTrailer",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\nA ; name=\"x y\"\r\n0123456789\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n",
         true, "abc0123456789"},
        {"ChunkedAfterLength", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", true, "ab"},
        // Chunked wins over a length whatever their order.
        {"LengthAfterChunked", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n2\r\nab\r\n0\r\n\r\n", true, "ab"},
        {"ChunkCutShort", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", false, ""},
        {"LengthCutShort", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, ""},
        // Not one byte before the close: no answer, the exchange fails.
        {"NothingAnswered", "", false, ""},
    };
    for (const TBodyCase& c : cases) {
        // A piece size of 0 stands for sending whole. Pieces of three bytes split line ends, chunk
        // sizes and header names across reads, so the parser must carry its state from one read to
        // the next.
        for (const size_t piece : {size_t(0), size_t(3)}) {
            SCOPED_TRACE(std::string(c.name) + (piece ? " in pieces" : " whole"));
            TLoopbackPeer peer;
            peer.Accept().ReadUntil("\r\n\r\n");
            if (piece)
                peer.SendPieces(c.response, piece, 1);
            else if (!c.response.empty())
                peer.Send(c.response);
            // For a response with neither length nor chunks this close is the end of the body; for
            // the cases cut short it is what makes them fail instead of waiting on.
            peer.Close();
            peer.Start();
            auto http = ShortClient();
            EXPECT_EQ(http->PerformRequest("GET", UrlOf(peer)), c.result);
            ASSERT_TRUE(peer.Wait(5000));
            if (c.result) {
                EXPECT_EQ(http->Document().Text(), c.document);
            }
            EXPECT_EQ(http->Document().Position(), 0);
            EXPECT_EQ(http->MimeType, c.mimeType);
        }
    }
}

TEST(HttpResponse, ChunkedTrailerIsConsumedSoAKeptConnectionStaysInStep) {
    const std::string alpha = "abcdefghijklmnopqrstuvwxyz";
    // The trailer line and the empty line after it come behind the last chunk. Left unread, they
    // would stand in front of the second response.
    const std::string first = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;ext=1\r\n" + alpha + "\r\n0\r\nX-Trailer: t\r\n\r\n";
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
    // Whole, then one byte at a time, so that every CR is parted from its LF, then seven, which
    // cuts at other places.
    for (const size_t piece : {size_t(0), size_t(1), size_t(7)}) {
        SCOPED_TRACE(piece);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n");
        if (piece)
            peer.SendPieces(first, piece, 0);
        else
            peer.Send(first);
        // The second request is awaited by its size, on the same connection.
        peer.ReadCount(Get11Size(peer, "/b")).Send(second).ReadToClose();
        peer.Start();
        auto http = ShortClient();
        http->Protocol = "1.1";
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/a")));
        EXPECT_EQ(http->Document().Text(), alpha);
        // Counts the 26 bytes of chunk data, without the size lines, their line ends or the
        // trailer.
        EXPECT_EQ(http->DownloadSize(), 26);
        // Status line, Transfer-Encoding and the empty line: the trailer is consumed but not added
        // to the headers.
        EXPECT_EQ(http->Headers().Count(), 3);
        http->ResetRequest();
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/b")));
        EXPECT_EQ(http->ResultCode(), 200);
        EXPECT_EQ(http->Document().Text(), "next");
        http.reset();
        ASSERT_TRUE(peer.Wait(5000));
        // A single connection shows that the client did not get to the second answer by dropping
        // leftover bytes and connecting again.
        EXPECT_EQ(peer.Connections(), 1);
    }
}

TEST(HttpResponse, CloseRulesUnderHttp11) {
    const struct {
        const char* line;
        int connections;
    } cases[] = {
        {"Connection:close", 1},
        {"Connection: keep-alive", 1},
        {"Connection: close", 2},
        {"connection: CLOSE", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string response = std::string("HTTP/1.1 200 OK\r\n") + c.line + "\r\nContent-Length: 2\r\n\r\nok";
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(response);
        // The script has to match the expected rule. For a close it waits for the client to hang
        // up before accepting again; otherwise it reads the second request on the same connection.
        // The last answer is common to both.
        if (c.connections == 2)
            peer.ReadToClose().Accept().ReadUntil("\r\n\r\n");
        else
            peer.ReadCount(Get11Size(peer, "/"));
        peer.Send(response).ReadToClose();
        peer.Start();
        auto http = ShortClient();
        http->Protocol = "1.1";
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
        http->ResetRequest();
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
        EXPECT_EQ(http->Document().Text(), "ok");
        http.reset();
        ASSERT_TRUE(peer.Wait(5000));
        // Checked by the peer's count, since the client gets "ok" either way.
        EXPECT_EQ(peer.Connections(), c.connections);
    }
}

TEST(HttpResponse, ReconnectsWhenTheServerClosedTheKeptConnection) {
    TLoopbackPeer peer;
    // Nothing in the response announces this close, so the client has reason to keep the
    // connection and finds out only later that it is gone.
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none").Close();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    int connects = 0;
    // Adds one for each SR_Connected and zero for other reasons. It is set before the first
    // request so that the first connection counts too.
    http->Sock().OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string&) { connects += r == SR_Connected; };
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Document().Text(), "one");
    // Makes sure that the close has reached the client before the next request; otherwise that
    // request could go out on a connection that still looks open.
    AwaitServerClose(*http);
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Document().Text(), "two");
    EXPECT_EQ(connects, 2);
    http.reset();
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(HttpResponse, AFailedReconnectKeepsItsErrorAndLeavesNothingToReuse) {
    // Held by pointer so that the peer can be destroyed in the middle of the test, which leaves
    // its port without a listener.
    auto peer = std::make_unique<TLoopbackPeer>();
    // Taken now, because the URL is still needed after the peer is gone.
    const std::string url = UrlOf(*peer);
    peer->Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none").Close();
    peer->Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    ASSERT_TRUE(http->PerformRequest("GET", url));
    AwaitServerClose(*http);
    ASSERT_TRUE(peer->Wait(5000));
    peer.reset();  // nobody listens any more
    // The second round starts from a failed reconnect, not from a kept connection. It must fail in
    // the same way, which shows that the first failure left no half-open socket behind to be
    // reused.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        http->ResetRequest();
        EXPECT_FALSE(http->PerformRequest("GET", url));
        EXPECT_EQ(http->Sock().LastErrorCode(), 10061);
        // The error is that of the refused connect, not one from closing the old socket on the
        // way.
        EXPECT_EQ(http->Sock().LastErrorText(), "Connection refused");
        EXPECT_EQ(http->ResultCode(), 500);
    }
}

TEST(HttpResponse, AFailedBindLeavesTheClientUsable) {
    TLoopbackPeer peer;
    // One Accept is enough: the attempt with the failed bind does not get as far as the peer.
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->IPInterface = "192.0.2.1";  // an address no local interface has
    EXPECT_FALSE(http->PerformRequest("GET", UrlOf(peer)));
    // The exact code is left open; it is enough that the failure is reported.
    EXPECT_NE(http->Sock().LastErrorCode(), 0);
    http->IPInterface = "0.0.0.0";
    http->ResetRequest();
    EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Document().Text(), "ok");
    ASSERT_TRUE(peer.Wait(5000));
}

TEST(HttpResponse, UnaskedBytesOnAKeptConnectionMakeTheClientReconnect) {
    TLoopbackPeer peer;
    // The length ends the body after "one", so the text behind it, sent together with the body,
    // stays unread on the connection. It looks like a status line on purpose.
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\noneHTTP/1.1 200 stray\r\n\r\n");
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Document().Text(), "one");
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    // "stray" here would mean that the leftover line had been taken as the answer to the second
    // request.
    EXPECT_EQ(http->ResultString(), "OK");
    EXPECT_EQ(http->Document().Text(), "two");
    http.reset();
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(HttpResponse, ASplitLineEndAfterTheHeadDoesNotCostTheKeptConnection) {
    // The head ends in CR LF, and the LF comes in a later packet: it is the rest of the line
    // end, not unasked data, so the connection is reused.
    TLoopbackPeer peer;
    // Unlike the head ended by two LFs, this one breaks off after a CR, so the LF that follows
    // completes a line end already begun.
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 204 No Content\r\n\r").Pause(50).Send("\n");
    peer.ReadCount(Get11Size(peer, "/")).Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    // A 204 has no body, so the line end of the head is the last thing read from the connection
    // before it is reused.
    EXPECT_EQ(http->ResultCode(), 204);
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Document().Text(), "two");
    http.reset();
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 1);
}

TEST(HttpResponse, ADifferentTargetOpensANewConnection) {
    // Both peers have the same address and differ only in port, so a change of port alone makes a
    // different target.
    TLoopbackPeer a, b;
    // The head without its body: the one letter added by each peer tells which of them answered.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
    a.Accept().ReadUntil("\r\n\r\n").Send(ok + "a").ReadToClose();
    b.Accept().ReadUntil("\r\n\r\n").Send(ok + "b").ReadToClose();
    a.Start();
    b.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(a)));
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(b)));
    EXPECT_EQ(http->Document().Text(), "b");
    // The switch closed the first connection.
    ASSERT_TRUE(a.Wait(5000));
    http.reset();
    ASSERT_TRUE(b.Wait(5000));
}

// Sends one request to Peer and returns the Cookie line it carried ("" for none).
std::string CookieLineSent(TLoopbackPeer& Peer, THTTPSend& Http) {
    // Clears the former request but keeps the cookies, which is what lets these tests follow them
    // from one request to the next.
    Http.ResetRequest();
    EXPECT_TRUE(Http.PerformRequest("GET", UrlOf(Peer)));
    const std::vector<std::string> all = Peer.ReceivedPerConnection();
    // The last connection's bytes are taken as this request, so each request must come on a
    // connection of its own. The "1.0" answers in the cookie scripts see to that.
    const std::string& request = all.back();
    const size_t at = request.find("\r\nCookie: ");
    // 10 is the length of "\r\nCookie: " including the line end in front, which ties the search to
    // the start of a line.
    return at == std::string::npos ? std::string() : TextBefore(request.substr(at + 10), "\r\n");
}

TEST(HttpCookies, SetReplacedInAnyCaseAndRemoved) {
    TLoopbackPeer peer;
    peer.Accept()
        .ReadUntil("\r\n\r\n")
        .Send("HTTP/1.0 200 OK\r\nSet-Cookie: sid=1; Path=/\r\nset-cookie:  SID = 2 ; HttpOnly\r\nSET-COOKIE: theme=dark\r\n"
              "Content-Length: 0\r\n\r\n")
        .ReadToClose();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nSet-Cookie: theme=; Max-Age=0\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    EXPECT_EQ(CookieLineSent(peer, *http), "");
    ASSERT_EQ(http->Cookies().Count(), 2);
    // Names match without regard to case, and the later cookie replaces the earlier one in its
    // place, with its own spelling. The spaces around the name and value and the attributes after
    // ";" are dropped, so " SID = 2 ; HttpOnly" is kept as "SID=2".
    EXPECT_EQ(http->Cookies()[0], "SID=2");
    EXPECT_EQ(http->Cookies()[1], "theme=dark");
    // Built before the answer to this request is read; that answer then empties "theme", which
    // removes the cookie.
    EXPECT_EQ(CookieLineSent(peer, *http), "SID=2; theme=dark");
    ASSERT_EQ(http->Cookies().Count(), 1);
    EXPECT_EQ(http->Cookies()[0], "SID=2");
    EXPECT_EQ(CookieLineSent(peer, *http), "SID=2");
    ASSERT_TRUE(peer.Wait(5000));
}

TEST(HttpCookies, StayWithTheHostThatSetThem) {
    TLoopbackPeer four;        // 127.0.0.1
    TLoopbackPeer six(true);   // ::1
    four.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nSet-Cookie: sid=four\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    four.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    six.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nSet-Cookie: SID=six\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    // The empty value removes the cookie, and the name matches although it was set as "SID". This
    // answer goes to the second request to this peer.
    six.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nSet-Cookie: sid=\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    four.Start();
    six.Start();
    auto http = ShortClient();
    http->Cookies().Add("pref=all");  // the caller's own line goes to every host
    EXPECT_EQ(CookieLineSent(four, *http), "pref=all");
    EXPECT_EQ(CookieLineSent(six, *http), "pref=all");
    // The other host's cookie of the same name got a line of its own.
    ASSERT_EQ(http->Cookies().Count(), 3);
    EXPECT_EQ(http->Cookies()[1], "sid=four");
    // The tag holds the host that set the cookie, and it decides where the line is sent and which
    // line a later Set-Cookie may replace or remove.
    EXPECT_EQ(http->Cookies().Tag(1), "127.0.0.1");
    EXPECT_EQ(http->Cookies()[2], "SID=six");
    EXPECT_EQ(http->Cookies().Tag(2), "::1");
    EXPECT_EQ(CookieLineSent(six, *http), "pref=all; SID=six");
    // Removing it at ::1 leaves 127.0.0.1's cookie alone.
    ASSERT_EQ(http->Cookies().Count(), 2);
    // The caller's line is still there after all the answers, and the first host gets its own
    // cookie back.
    EXPECT_EQ(CookieLineSent(four, *http), "pref=all; sid=four");
    ASSERT_TRUE(four.Wait(5000));
    ASSERT_TRUE(six.Wait(5000));
}

TEST(HttpCookies, HostsCompareWithoutRegardToCase) {
    // One server under two spellings of its name, so the only thing that differs between the
    // requests is the case of the host.
    TLoopbackPeer peer;  // reached as "localhost" and as "LocalHost"
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nSet-Cookie: k=v\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    peer.Start();
    auto http = ShortClient();
    ASSERT_TRUE(http->PerformRequest("GET", "http://localhost:" + peer.PortText() + "/"));
    ASSERT_EQ(http->Cookies().Count(), 1);
    EXPECT_EQ(http->Cookies().Tag(0), "localhost");
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", "http://LocalHost:" + peer.PortText() + "/"));
    ASSERT_TRUE(peer.Wait(5000));
    // The line ends on both sides make sure that the Cookie line carries this one cookie and
    // nothing else.
    EXPECT_NE(peer.ReceivedPerConnection().back().find("\r\nCookie: k=v\r\n"), std::string::npos);
}

}  // namespace
}  // namespace hopcheck::test
