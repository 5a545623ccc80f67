// SPDX-License-Identifier: MIT
// The HTTP client against servers and callers that cannot be trusted: line breaks that must
// never reach the request head, cookies with control bytes or the Secure attribute over
// plain http, servers that answer nothing, a kept connection closed as the request goes
// out, and a chunked body whose trailer never comes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

using namespace std::string_literals;
using TClock = std::chrono::steady_clock;

int64_t MsSince(TClock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// ---- CR, LF and NUL never reach the request head ----

TEST(HttpUntrusted, LineBreaksInTheUrlOrAHeaderValueSendNothing) {
    const struct {
        const char* name;
        std::string path;  // after the peer's host and port
        std::function<void(THTTPSend&)> setup;
    } cases[] = {
        {"CrLfInThePath", "/a\r\nX-Injected: 1", nullptr},
        {"LfInThePath", "/a\nb", nullptr},
        {"NulInTheQuery", "/a?b\0c"s, nullptr},
        {"CrInTheUserPart", "", nullptr},  // the URL is made below
        {"CallersHeaderLine", "/", [](THTTPSend& H) { H.Headers().Add("X-A: a\r\nX-B: b"); }},
        {"UserAgent", "/", [](THTTPSend& H) { H.UserAgent = "agent\n"; }},
        {"MimeTypeOfABody", "/",
         [](THTTPSend& H) {
             H.MimeType = "text/plain\0x"s;
             AppendTextToStream(H.Document(), "body");
         }},
        {"CallersCookie", "/", [](THTTPSend& H) { H.Cookies().Add("a=b\r\nX-C: 1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.StepTimeoutMs = 300;
        peer.Accept().ReadToClose();
        peer.Start();
        auto http = ShortClient(1000);
        if (c.setup) c.setup(*http);
        const std::string url = std::string(c.name) == "CrInTheUserPart"
                                    ? "http://us\rer:pw@127.0.0.1:" + peer.PortText() + "/"
                                    : UrlOf(peer, c.path);
        EXPECT_FALSE(http->PerformRequest("POST", url));
        EXPECT_EQ(http->Sock().LastErrorCode(), 10022);
        EXPECT_EQ(http->Sock().LastErrorText(), "Invalid argument");
        ASSERT_TRUE(peer.Wait(5000));
        EXPECT_EQ(peer.Connections(), 0);
        EXPECT_EQ(peer.Received(), "");
    }
}

// Other control bytes and bytes from 0x80 up in a header value are no line break: they go
// out as they are. In the request line they, and spaces, go percent-encoded.
TEST(HttpUntrusted, OtherBytesInTheHeadGoOutUnchanged) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    peer.Start();
    auto http = ShortClient(1000);
    http->Headers().Add("X-Tab: a\tb\xc3\xa9");
    EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/caf\xc3\xa9 x\x01?a b\x7f")));
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(TextBefore(peer.Received(), "\r\n"), "GET /caf%C3%A9%20x%01?a%20b%7F HTTP/1.0");
    EXPECT_NE(peer.Received().find("\r\nX-Tab: a\tb\xc3\xa9\r\n"), std::string::npos);
}

// ---- Cookies ----

// The Cookie line of the next request to Peer (one connection per exchange).
std::string NextCookieLine(TLoopbackPeer& Peer, THTTPSend& Http) {
    Http.ResetRequest();
    EXPECT_TRUE(Http.PerformRequest("GET", UrlOf(Peer)));
    const std::vector<std::string> all = Peer.ReceivedPerConnection();
    if (all.empty()) return "(no request)";
    const size_t at = all.back().find("\r\nCookie: ");
    return at == std::string::npos ? std::string() : TextBefore(all.back().substr(at + 10), "\r\n");
}

TEST(HttpUntrusted, SetCookieWithControlBytesInsideIsIgnored) {
    TLoopbackPeer peer;
    peer.Accept()
        .ReadUntil("\r\n\r\n")
        .Send("HTTP/1.0 200 OK\r\n"
              "Set-Cookie: a=1\x01" "2\r\n"
              "Set-Cookie: b\x1f" "b=2\r\n"
              "Set-Cookie: c=3\x7f" "3\r\n"
              "Set-Cookie: d=4\0" "4\r\n"
              "Set-Cookie: e=5\t5; Path=/\r\n"
              "Set-Cookie: f=caf\xc3\xa9\r\n"
              "Set-Cookie: g=7 7\r\n"
              "Content-Length: 0\r\n\r\n"s)
        .ReadToClose();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    peer.Start();
    auto http = ShortClient(1000);
    EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Cookies().Text(), "f=caf\xc3\xa9\r\ng=7 7\r\n");
    EXPECT_EQ(NextCookieLine(peer, *http), "f=caf\xc3\xa9; g=7 7");
    ASSERT_TRUE(peer.Wait(5000));
}

TEST(HttpUntrusted, SecureCookiesNeverTravelOverPlainHttp) {
    TLoopbackPeer peer;
    peer.Accept()
        .ReadUntil("\r\n\r\n")
        .Send("HTTP/1.0 200 OK\r\n"
              "Set-Cookie: s=1; Secure\r\n"
              "Set-Cookie: t=2; Path=/; secure; HttpOnly\r\n"
              "Set-Cookie: kept=3\r\n"
              "Set-Cookie: old=\r\n"
              "Set-Cookie: safe=new\r\n"
              "Content-Length: 0\r\n\r\n")
        .ReadToClose();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    peer.Start();
    auto http = ShortClient(1000);
    // Two cookies this host set over https earlier: plain http neither removes nor replaces them.
    http->Cookies().Add("old=1", SecureCookieTag("127.0.0.1"));
    http->Cookies().Add("safe=1", SecureCookieTag("127.0.0.1"));
    EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    // The Secure ones that came over http are ignored.
    ASSERT_EQ(http->Cookies().Count(), 3);
    EXPECT_EQ(http->Cookies().Text(), "old=1\r\nsafe=1\r\nkept=3\r\n");
    EXPECT_EQ(http->Cookies().Tag(2), "127.0.0.1");
    // Over http only the plain cookie goes out.
    EXPECT_EQ(NextCookieLine(peer, *http), "kept=3");
    ASSERT_TRUE(peer.Wait(5000));
}

// ---- A server that answers nothing ----

TEST(HttpUntrusted, NotOneByteOfAnAnswerFails) {
    const struct {
        const char* name;
        std::function<void(TLoopbackPeer&)> script;
        int32_t error;
    } cases[] = {
        {"ClosesAtOnce", [](TLoopbackPeer& P) { P.Close(); }, 10054},
        {"Resets", [](TLoopbackPeer& P) { P.Reset(); }, 10054},
        {"StaysSilent", [](TLoopbackPeer& P) { P.Pause(1500).Close(); }, 10060},
    };
    for (const std::string protocol : {"1.0", "1.1", "0.9"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + protocol);
            TLoopbackPeer peer;
            peer.Accept().ReadUntil(protocol == "0.9" ? "\r\n" : "\r\n\r\n");
            c.script(peer);
            peer.Start();
            auto http = ShortClient(500);
            http->Protocol = protocol;
            const auto started = TClock::now();
            EXPECT_FALSE(http->PerformRequest("GET", UrlOf(peer)));
            EXPECT_LT(MsSince(started), 1400);  // one wait of Timeout, not two
            EXPECT_EQ(http->Sock().LastErrorCode(), c.error);
            EXPECT_EQ(http->Sock().LastErrorText(), c.error == 10060 ? "Connection timed out" : "Connection reset by peer");
            EXPECT_EQ(http->ResultCode(), 500);
            EXPECT_EQ(http->Sock().SocketHandle, -1);
            EXPECT_EQ(http->Document().Size(), 0);
            ASSERT_TRUE(peer.Wait(5000));
        }
    }
}

// Bytes without a status line are an answer of their own (HTTP/0.9), even bytes of line ends
// only; the interim answer to "Expect: 100-continue" is not the answer.
TEST(HttpUntrusted, BytesWithoutAStatusLineStayAnAnswer) {
    const struct {
        const char* name;
        std::string answer;
        bool ok;
        std::string document;
    } cases[] = {
        {"Text", "no head here\r\n", true, "no head here\r\n"},
        {"OneByte", "x", true, "\r\nx"},
        {"EmptyLinesOnly", "\r\n\r\n", true, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.answer).Close();
        peer.Start();
        auto http = ShortClient(1000);
        EXPECT_EQ(http->PerformRequest("GET", UrlOf(peer)), c.ok);
        EXPECT_EQ(http->ResultCode(), 0);
        EXPECT_EQ(http->Document().Text(), c.document);
        ASSERT_TRUE(peer.Wait(5000));
    }

    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 100 Continue\r\n\r\n").ReadCount(4).Close();
    peer.Start();
    auto http = ShortClient(1000);
    http->Protocol = "1.1";
    http->Status100 = true;
    AppendTextToStream(http->Document(), "body");
    EXPECT_FALSE(http->PerformRequest("POST", UrlOf(peer)));
    EXPECT_EQ(http->Sock().LastErrorCode(), 10054);
    EXPECT_EQ(http->ResultCode(), 500);
    EXPECT_EQ(http->UploadSize(), 4);
    ASSERT_TRUE(peer.Wait(5000));
}

// A kept connection the server closes just as the next request arrives delivers nothing: the
// request goes once more on a fresh connection, and only once.
TEST(HttpUntrusted, AKeptConnectionClosedUnderTheRequestIsRetriedOnce) {
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none";
    for (const bool freshAnswers : {true, false}) {
        SCOPED_TRACE(freshAnswers ? "the fresh connection answers" : "the fresh connection closes too");
        TLoopbackPeer peer;
        const size_t second = Head({"GET /two HTTP/1.1", HostLine(peer), kAgentLine, "Content-Length: 0"}).size();
        peer.Accept().ReadUntil("\r\n\r\n").Send(first).ReadCount(second).Close();
        peer.Accept().ReadUntil("\r\n\r\n");
        if (freshAnswers)
            peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo").ReadToClose();
        else
            peer.Close();
        peer.Start();
        auto http = ShortClient(1000);
        http->Protocol = "1.1";
        ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/one")));
        ASSERT_NE(http->Sock().SocketHandle, -1);  // kept
        http->ResetRequest();
        EXPECT_EQ(http->PerformRequest("GET", UrlOf(peer, "/two")), freshAnswers);
        if (freshAnswers) {
            EXPECT_EQ(http->ResultCode(), 200);
            EXPECT_EQ(http->Document().Text(), "two");
        } else {
            EXPECT_EQ(http->Sock().LastErrorCode(), 10054);
            EXPECT_EQ(http->ResultCode(), 500);
        }
        http.reset();
        ASSERT_TRUE(peer.Wait(5000));
        const std::vector<std::string> got = peer.ReceivedPerConnection();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(TextBefore(got[1], "\r\n"), "GET /two HTTP/1.1");
    }
}

// ---- A chunked body whose trailer never comes ----

TEST(HttpUntrusted, AWholeChunkedBodySurvivesAMissingTrailer) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
    const struct {
        const char* name;
        std::string rest;
        int pauseMs;  // before the close
        bool kept;
    } cases[] = {
        {"ClosedAfterTheLastChunk", "0\r\n", 0, false},
        {"SilentAfterTheLastChunk", "0\r\n", 1200, false},
        {"ClosedInTheTrailer", "0\r\nX-Sum: 1\r\n", 0, false},
        {"TrailerWhole", "0\r\nX-Sum: 1\r\n\r\n", 1200, true},  // for contrast: the connection is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(head + c.rest).Pause(c.pauseMs).Close();
        peer.Start();
        auto http = ShortClient(400);
        http->Protocol = "1.1";
        EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer))) << http->Sock().LastErrorCode();
        EXPECT_EQ(http->Document().Text(), "abc");
        EXPECT_EQ(http->ResultCode(), 200);
        EXPECT_EQ(http->Sock().SocketHandle != -1, c.kept);
        http.reset();
        ASSERT_TRUE(peer.Wait(5000));
    }
}

}  // namespace
}  // namespace hopcheck::test
