// SPDX-License-Identifier: MIT
// The HTTP client over HTTP/2 (prior knowledge, cleartext) against scripted servers that
// send frames no good server would: each ends with its own error number and reason within
// the time it is given, and the good ones are read exactly.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sockerrors.h"
#include "tests/http/http2_frames.h"
#include "tests/http/http_test_util.h"
#include "util/ticks.h"

namespace hopcheck {
namespace {

namespace h2 = test::h2;
using test::TLoopbackPeer;
using test::UrlOf;
using TFields = std::vector<std::pair<std::string, std::string>>;

// A client that speaks HTTP/2 to an http URL from the first byte.
std::unique_ptr<THTTPSend> Http2Client(int TimeoutMs = 3000) {
    auto http = test::ShortClient(TimeoutMs);
    http->Protocol = "2";
    // Protocol "2" alone is not enough for an http URL: without this flag the client speaks
    // HTTP/1.1 there, as the last test shows.
    http->Http2PriorKnowledge = true;
    return http;
}

// The server's side of one connection: the client's preface read, then Bytes, then it
// stays open for HoldMs (reading what comes) and closes.
void Serve(TLoopbackPeer& Peer, const std::string& Bytes, int HoldMs = 300) {
    // The client's preface is taken off the wire before anything is sent, so the bytes that follow
    // are read as its frames. A HoldMs of 0 closes right after Bytes, which turns a silent server
    // into a closed connection.
    Peer.Accept().ReadCount(h2::kPrefaceSize).Send(Bytes).Pause(HoldMs).Close();
}

// The answer goes on stream 1, the first a client opens. HEADERS leaves the stream open and the
// DATA frame ends it.
std::string Ok200(const std::string& Body) {
    return h2::Settings() + h2::Headers(1, {{":status", "200"}, {"x-a", "b"}}, false) + h2::Data(1, Body, true);
}

TEST(Http2Hostile, EachBadServerEndsWithItsOwnErrorInTime) {
    const std::string big(1000, 'v');
    // About 400,000 bytes of values, used by two cases that differ in how the block is cut. Pieces
    // of 65536 make few frames, so the size is what stops it; pieces of 4096 make so many that the
    // CONTINUATION count stops it first.
    TFields manyLarge{{":status", "200"}};
    for (int i = 0; i < 400; ++i) manyLarge.emplace_back("x-big-" + std::to_string(i), big);
    // 1100 fields of at most seven bytes each, under 7 KB in all, so that the number of lines is
    // refused and not their size.
    TFields manySmall{{":status", "200"}};
    for (int i = 0; i < 1100; ++i) manySmall.emplace_back("x-" + std::to_string(i), "1");
    struct Case {
        const char* name;
        std::string server;
        // Where a wait must run out, this is longer than the limit under test (1800 against the
        // Timeout of 1500, 3000 against a deadline of 700); otherwise the peer's close would come
        // first and give a reset.
        int holdMs;
        int deadlineMs;  // 0: none; the client's Timeout is 1500 ms
        // 0 sets no limit: the case that announces 100000 bytes runs on to its deadline instead of
        // being refused for its length.
        int64_t maxFileSize;
        std::string body;  // the request's body
        int32_t code;
        // Looked for anywhere in the failure reason, so a case may give just the part that
        // matters.
        const char* reason;
    };
    // Some cases differ in one thing only. A server without SETTINGS times out when it stays
    // silent but is a reset when it closes. "body over the size" sends 3000 bytes against a limit
    // of 1000, while "length over the size" sends no DATA at all, so the announced 5000 must be
    // enough to refuse it. An initial window of 0 lets none of the 5000 request bytes out, so only
    // the deadline can end that wait.
    const std::vector<Case> cases = {
        {"RST_STREAM", h2::Settings() + h2::RstStream(1, h2::INTERNAL_ERROR), 300, 0, 0, "", SE_ConnectionReset,
         "HTTP/2 stream reset by the server: INTERNAL_ERROR"},
        {"GOAWAY before the answer", h2::Settings() + h2::Goaway(0, h2::ENHANCE_YOUR_CALM), 300, 0, 0, "",
         SE_ConnectionReset, "HTTP/2 GOAWAY from the server: ENHANCE_YOUR_CALM"},
        {"no SETTINGS, silence", "", 1800, 0, 0, "", SE_TimedOut, "no HTTP/2 SETTINGS from the server"},
        {"no SETTINGS, a close", "", 0, 0, 0, "", SE_ConnectionReset, "no HTTP/2 SETTINGS from the server"},
        {"DATA on stream 0", h2::Settings() + h2::Data(0, "x", false), 300, 0, 0, "", SE_ConnectionAborted,
         "HTTP/2 protocol error"},
        {"header block over the size", h2::Settings() + h2::SettingsAck() + h2::Headers(1, manyLarge, true, 65536), 300, 0, 0, "",
         SE_NoBufferSpace, ""},
        {"a flood of CONTINUATION frames", h2::Settings() + h2::Headers(1, manyLarge, true, 4096), 300, 0, 0, "",
         SE_ConnectionAborted, "HTTP/2 protocol error: Too many CONTINUATION frames"},
        {"header lines over the count", h2::Settings() + h2::Headers(1, manySmall, true), 300, 0, 0, "",
         SE_NoBufferSpace, ""},
        {"body stalls under a deadline",
         h2::Settings() + h2::Headers(1, {{":status", "200"}, {"content-length", "100000"}}, false) +
             h2::Data(1, std::string(1000, 'b'), false),
         3000, 700, 0, "", SE_TimedOut, "maximum time reached"},
        {"request body held by a closed window",
         h2::Settings({{h2::SETTINGS_INITIAL_WINDOW_SIZE, 0}}), 3000, 700, 0, std::string(5000, 'q'), SE_TimedOut,
         "maximum time reached"},
        {"body over the size", h2::Settings() + h2::Headers(1, {{":status", "200"}}, false) +
                                   h2::Data(1, std::string(3000, 'b'), true),
         300, 0, 1000, "", SE_MessageTooLong, "maximum file size exceeded"},
        {"length over the size", h2::Settings() + h2::Headers(1, {{":status", "200"}, {"content-length", "5000"}}, false),
         300, 0, 1000, "", SE_MessageTooLong, "maximum file size exceeded"},
        {"close in the body", h2::Settings() + h2::Headers(1, {{":status", "200"}, {"content-length", "100"}}, false) +
                                  h2::Data(1, "0123456789", false),
         0, 0, 0, "", SE_ConnectionReset, ""},
        {"unasked 101 over HTTP/2 is a protocol error", h2::Settings() + h2::Headers(1, {{":status", "101"}}, true),
         300, 0, 0, "", SE_ConnectionAborted, "HTTP/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        Serve(peer, c.server, c.holdMs);
        peer.Start();
        auto http = Http2Client(1500);
        // The deadline counts from this call, so it is set close to the request and covers the
        // whole exchange, however often single reads succeed.
        if (c.deadlineMs > 0) http->Sock().Deadline = TDeadline::After(c.deadlineMs);
        http->MaxFileSize = c.maxFileSize;
        // The document carries the request's body on the way out, so it must be filled before
        // PerformRequest.
        if (!c.body.empty()) AppendTextToStream(http->Document(), c.body);
        // Only the request is timed, not the peer's hold. With a deadline of 700 the ceiling is
        // 1700 ms, well under that peer's 3000, so a client that merely waited for the close would
        // fail.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(http->PerformRequest(c.body.empty() ? "GET" : "POST", UrlOf(peer, "/h")));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(http->Sock().LastErrorCode(), c.code) << http->FailureReason();
        EXPECT_NE(http->FailureReason().find(c.reason), std::string::npos) << http->FailureReason();
        // This holds even where the server sent nothing: it tells what the client spoke, not what
        // was answered.
        EXPECT_EQ(http->ProtocolSpoken(), "2");
        // Every wait is bounded: by the deadline when one is set, else by the Timeout.
        EXPECT_LT(ms, c.deadlineMs > 0 ? c.deadlineMs + 1000 : 2500);
        // The client goes first, which closes its connection, and then the peer's script is waited
        // for.
        http.reset();
        EXPECT_TRUE(peer.Wait());
    }
}

// Each answer is sent whole and again in pieces of 7 bytes. A frame header takes 9, so no single
// piece holds a whole one and the client has to join them.
TEST(Http2Hostile, AGoodAnswerIsReadExactlyAsSentInAnyCut) {
    struct Case {
        const char* name;
        std::string server;
        // The header list as the client builds it: a status line made from :status with no reason
        // phrase, the fields in order, and an empty line at the end.
        std::vector<std::string> head;
        std::string body;
    };
    // The default window is 65535 bytes, so a script that never waits for a WINDOW_UPDATE may
    // still send all of this.
    const std::string body(60000, 'z');  // past the first window update, within the first window
    const std::vector<Case> cases = {
        {"plain", Ok200("hello"), {"HTTP/2 200", "x-a: b", ""}, "hello"},
        {"interim 103 passed over",
         h2::Settings() + h2::Headers(1, {{":status", "103"}, {"link", "</a>"}}, false) +
             h2::Headers(1, {{":status", "301"}, {"location", "/next"}, {"set-cookie", "k=v"}}, false) +
             h2::Data(1, "moved", true),
         {"HTTP/2 301", "location: /next", "set-cookie: k=v", ""},
         "moved"},
        {"a trailer is not kept",
         h2::Settings() + h2::Headers(1, {{":status", "200"}}, false) + h2::Data(1, body, false) +
             h2::Headers(1, {{"x-trailer", "t"}}, true),
         {"HTTP/2 200", ""},
         body},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t(0), size_t(7)}) {
            SCOPED_TRACE(std::string(c.name) + (piece ? ", in pieces" : ""));
            TLoopbackPeer peer;
            peer.Accept().ReadCount(h2::kPrefaceSize);
            if (piece)
                peer.SendPieces(c.server, piece, 0);
            else
                peer.Send(c.server);
            peer.Pause(300).Close();
            peer.Start();
            auto http = Http2Client();
            ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/g"))) << http->FailureReason();
            std::vector<std::string> head;
            // The whole list is compared, so a line left over from the 103 or taken from the
            // trailer would fail the case.
            for (int i = 0; i < http->Headers().Count(); ++i) head.push_back(http->Headers()[i]);
            EXPECT_EQ(head, c.head);
            EXPECT_EQ(http->Document().Text(), c.body);
            EXPECT_EQ(http->ResultString(), "");
            http.reset();
            EXPECT_TRUE(peer.Wait());
        }
    }
}

TEST(Http2Hostile, CookiesFromAnHttp2AnswerGoWithTheNextRequest) {
    TLoopbackPeer peer;
    peer.Accept().ReadCount(h2::kPrefaceSize);
    peer.Send(h2::Settings() + h2::Headers(1, {{":status", "200"}, {"set-cookie", "sid=42; Path=/"}}, true));
    peer.Pause(200).Close();
    peer.Start();
    auto http = Http2Client();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/c")));
    // The count is asserted first because the next line reads entry 0.
    ASSERT_EQ(http->Cookies().Count(), 1);
    // Only name and value are kept in the entry; the Path attribute is not part of it.
    EXPECT_EQ(http->Cookies()[0], "sid=42");
    EXPECT_TRUE(peer.Wait());
}

TEST(Http2Hostile, AGoawayBetweenTwoRequestsSendsTheSecondOnANewConnection) {
    TLoopbackPeer peer;
    // The first connection answers stream 1 and then says it takes no more.
    peer.Accept().ReadCount(h2::kPrefaceSize);
    // The GOAWAY names stream 1 as the last one handled, so the request on it still succeeds. In
    // the table above it names 0 before any answer, and the request fails.
    peer.Send(h2::Settings() + h2::Headers(1, {{":status", "301"}, {"location", "/b"}}, true) +
              h2::Goaway(1, h2::NO_ERROR));
    // The first connection is held open for a while, so it is the GOAWAY and not a close that
    // turns the client away from it. The client's 3000 ms Timeout leaves room for this pause
    // before the second accept.
    peer.Pause(300);
    // The second connection answers the second request.
    peer.Accept().ReadCount(h2::kPrefaceSize).Send(Ok200("second")).Pause(300).Close();
    peer.Start();
    auto http = Http2Client();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/a")));
    EXPECT_EQ(http->ResultCode(), 301);
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/b"))) << http->FailureReason();
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_EQ(http->Document().Text(), "second");
    http.reset();
    EXPECT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(Http2Hostile, WithoutPriorKnowledgeAnHttpUrlSpeaksHttp11AndAnUnasked101IsAnError) {
    TLoopbackPeer peer;
    // The peer reads up to an empty line, not a count of preface bytes, because the request comes
    // as HTTP/1.1 text.
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n").Pause(200).Close();
    peer.Start();
    auto http = test::ShortClient();
    http->Protocol = "2";
    EXPECT_FALSE(http->PerformRequest("GET", UrlOf(peer, "/u")));
    // An unasked 101 is malformed framing, as over HTTP/1.x without --http2.
    EXPECT_EQ(http->Sock().LastErrorCode(), 10120);
    EXPECT_EQ(http->Sock().LastErrorText(), "Malformed HTTP response");
    EXPECT_EQ(http->ProtocolSpoken(), "1.1");
    EXPECT_EQ(http->Protocol, "2");  // the property itself stays as it was set
    http.reset();
    EXPECT_TRUE(peer.Wait());
    const std::string sent = peer.Received();
    // rfind from position 0 can match only at the very start, so this checks how the request
    // begins.
    EXPECT_EQ(sent.rfind("GET /u HTTP/1.1\r\n", 0), 0u) << sent;
    // The request must not have offered an upgrade; that is what makes the 101 unasked.
    EXPECT_EQ(sent.find("Upgrade"), std::string::npos);
    EXPECT_EQ(sent.find("HTTP2-Settings"), std::string::npos);
}

}  // namespace
}  // namespace hopcheck
