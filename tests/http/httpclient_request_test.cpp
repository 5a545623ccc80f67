// SPDX-License-Identifier: MIT
// The HTTP client's requests as a scripted loopback peer receives them: the exact head for
// the defaults and each option, targets, credentials, proxies, HTTP/0.9, bodies and the
// interim answer to "Expect: 100-continue".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/http/http_test_util.h"
#include "tests/support/hosts_standin.h"
#include "util/textcode.h"

namespace hopcheck::test {
namespace {

// Shared by the tests whose point is the request. The version is "1.0" and the length counts the
// two bytes of "ok", so the client can finish the exchange and close by itself, which the scripts
// ending in ReadToClose wait for.
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(HttpRequest, DefaultGetIsExactAndTheClientCloses) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(kOk).ReadToClose();
    peer.Start();
    auto http = ShortClient();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/dir/page.html?a=1&b=2")));
    // The client closes after a "1.0" exchange, so the peer's read to the close ends.
    ASSERT_TRUE(peer.Wait(5000));
    // The bytes are compared as a whole, so the order of the head's lines counts as well as their
    // text. A GET without a body still announces "Content-Length: 0".
    EXPECT_EQ(peer.Received(), Head({"GET /dir/page.html?a=1&b=2 HTTP/1.0", HostLine(peer), kAgentLine, "Content-Length: 0"}));
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_EQ(http->ResultString(), "OK");
    EXPECT_EQ(http->Document().Text(), "ok");
    // The document is left at its start, so a caller can read the body without moving back first.
    EXPECT_EQ(http->Document().Position(), 0);
    EXPECT_EQ(http->DownloadSize(), 2);
    EXPECT_EQ(http->UploadSize(), 0);
    // The answer names no Content-Type, so the client's default stays.
    EXPECT_EQ(http->MimeType, "text/html");
    // Headers() carried the request on the way out and now holds the answer's head, with the
    // status line first and the closing empty line kept.
    EXPECT_EQ(http->Headers().Text(), "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(http->TargetHost, "127.0.0.1");
    EXPECT_EQ(http->TargetPort, peer.PortText());
}

TEST(HttpRequest, AHostOfHexDigitsIsANameInTheLookupAndTheHostLine) {
    THostsStandIn hosts({{"beef", "127.0.0.1"}});
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(kOk).ReadToClose();
    peer.Start();
    auto http = ShortClient();
    ASSERT_TRUE(http->PerformRequest("GET", "http://beef:" + peer.PortText() + "/x#frag"));
    ASSERT_TRUE(peer.Wait(5000));
    // The fragment "#frag" belongs to the client's side of the URL and is left out of the request
    // line.
    EXPECT_EQ(peer.Received(), Head({"GET /x HTTP/1.0", "Host: beef:" + peer.PortText(), kAgentLine, "Content-Length: 0"}));
}

TEST(HttpRequest, DefaultsOfANewClient) {
    THTTPSend http;
    EXPECT_EQ(http.Timeout, 90000);
    EXPECT_EQ(http.TargetHost, "127.0.0.1");
    EXPECT_EQ(http.TargetPort, "80");
    EXPECT_EQ(http.IPInterface, "0.0.0.0");
    EXPECT_EQ(http.Protocol, "1.0");
    EXPECT_TRUE(http.KeepAlive);
    EXPECT_FALSE(http.Status100);
    EXPECT_EQ(http.ProxyPort, "8080");
    EXPECT_EQ(http.MimeType, "text/html");
    EXPECT_EQ(http.UserAgent, "Mozilla/4.0 (compatible; hopcheck)");
    // A client that has not yet run an exchange already reports 500, the same code it shows after
    // a failed connection, so 500 alone does not prove that a server answered.
    EXPECT_EQ(http.ResultCode(), 500);
    EXPECT_TRUE(http.Sock().ConvertLineEnd);
    // The two buffer sizes wait in the socket's queue until the first exchange drops them.
    EXPECT_EQ(http.Sock().QueuedOptions.size(), 2u);
}

// One request option, and the exact head it gives.
struct TRequestCase {
    const char* name;
    // Runs on the fresh client before the request. It gets no peer, so settings that depend on the
    // peer's port have to be made by the test body.
    std::function<void(THTTPSend&)> setup;
    // The URL and the expected bytes are functions of the peer because its port is known only once
    // the peer exists.
    std::function<std::string(const TLoopbackPeer&)> url;
    std::function<std::string(const TLoopbackPeer&)> expected;
    // Last in the struct, so that a case for a plain GET can leave it out.
    std::string method = "GET";
};

// The parameter is an index into RequestCases(), not the case itself. The list is built anew on
// each call, so its order must not depend on anything that changes between calls.
class HttpRequestCases : public ::testing::TestWithParam<int> {};

std::vector<TRequestCase> RequestCases() {
    using P = const TLoopbackPeer&;
    return {
        {"UrlCredentials", [](THTTPSend& h) { h.UserName = "ignored"; },
         [](P p) { return "http://user:pa:ss@" + p.Host() + ":" + p.PortText() + "/x"; },
         [](P p) {
             // Credentials in the URL win over the client's UserName. The second colon stays part
             // of the password, so the encoded text is "user:pa:ss" in full.
             return Head({"GET /x HTTP/1.0", HostLine(p), "Authorization: Basic " + EncodeBase64Text("user:pa:ss"), kAgentLine,
                          "Content-Length: 0"});
         }},
        {"ClientCredentials",
         [](THTTPSend& h) {
             h.UserName = "me";
             h.Password = "secret";
         },
         [](P p) { return UrlOf(p, "/"); },
         [](P p) {
             return Head({"GET / HTTP/1.0", HostLine(p), "Authorization: Basic " + EncodeBase64Text("me:secret"), kAgentLine,
                          "Content-Length: 0"});
         }},
        {"AsteriskTarget", [](THTTPSend&) {}, [](P p) { return UrlOf(p, "/*"); },
         [](P p) { return Head({"OPTIONS * HTTP/1.0", HostLine(p), kAgentLine, "Content-Length: 0"}); }, "options"},
        {"EveryOptionInItsPlace",
         [](THTTPSend& h) {
             // Each setting here adds or changes a line, and the expected head fixes where it
             // goes: connection, cookies and range before the agent, the caller's own lines after
             // Content-Length, in the order they were added.
             h.Protocol = "1.1";
             h.KeepAlive = false;
             h.RangeStart = 10;
             h.RangeEnd = 20;
             h.Cookies().Add("a=1");
             h.Cookies().Add("b=2");
             h.Headers().Add("X-One: 1");
             h.Headers().Add("X-Two: 2");
         },
         [](P p) { return UrlOf(p, "/r"); },
         [](P p) {
             // The two cookie entries share one line, joined by "; ".
             return Head({"GET /r HTTP/1.1", HostLine(p), "Connection: close", "Cookie: a=1; b=2", "Range: bytes=10-20", kAgentLine,
                          "Content-Length: 0", "X-One: 1", "X-Two: 2"});
         }},
        {"OpenRangeAndNoAgent",
         [](THTTPSend& h) {
             // An end below the start means an open range: 5 and 4 give "bytes=5-". The emptied
             // agent drops its whole line instead of sending one without a value.
             h.RangeStart = 5;
             h.RangeEnd = 4;
             h.UserAgent.clear();
         },
         [](P p) { return UrlOf(p, "/"); },
         [](P p) { return Head({"GET / HTTP/1.0", HostLine(p), "Range: bytes=5-", "Content-Length: 0"}); }},
        {"PostWithBody",
         [](THTTPSend& h) {
             // The request body is whatever the document holds before the call. Having one also
             // brings out the Content-Type line, which the requests without a body do not carry.
             AppendTextToStream(h.Document(), "k=v&w=1");
             h.MimeType = "application/x-www-form-urlencoded";
         },
         [](P p) { return UrlOf(p, "/form"); },
         [](P p) {
             // The lower-case "post" goes out in upper case, and the 7 bytes of "k=v&w=1" follow
             // the head's empty line with nothing after them.
             return Head({"POST /form HTTP/1.0", HostLine(p), kAgentLine, "Content-Type: application/x-www-form-urlencoded",
                          "Content-Length: 7"}) +
                    "k=v&w=1";
         },
         "post"},
        {"PlainProxy",
         [](THTTPSend& h) {
             h.ProxyUser = "pu";
             h.ProxyPass = "pp";
         },
         [](P) { return std::string("http://example.invalid/p?q"); },
         [](P) {
             // Through a plain proxy the request line carries the absolute URL with its port
             // written out even when it is the default 80, while the Host line leaves that 80 off.
             // The name cannot resolve, so success also shows that the client connects to the
             // proxy without looking up the target.
             return Head({"GET http://example.invalid:80/p?q HTTP/1.0", "Host: example.invalid",
                          "Proxy-Authorization: Basic " + EncodeBase64Text("pu:pp"), kAgentLine, "Content-Length: 0"});
         }},
        {"PlainProxyIPv6Target", [](THTTPSend&) {}, [](P) { return std::string("http://[fe80::1]:8081/"); },
         [](P) { return Head({"GET http://[fe80::1]:8081/ HTTP/1.0", "Host: [fe80::1]:8081", kAgentLine, "Content-Length: 0"}); }},
    };
}

TEST_P(HttpRequestCases, SendsTheExactHead) {
    const TRequestCase c = RequestCases()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    TLoopbackPeer peer;
    // Computed before the script is written, because the peer is told to read exactly this many
    // bytes.
    const std::string expected = c.expected(peer);
    // Reading by count takes in a body too. Waiting for the empty line would answer a POST as soon
    // as its head had arrived.
    peer.Accept().ReadCount(expected.size()).Send(kOk).ReadToClose();
    peer.Start();
    auto http = ShortClient();
    c.setup(*http);
    // Finding the prefix at position 0 tests for "starts with". Cases named PlainProxy... are sent
    // by way of the peer as proxy, so a new proxy case needs that prefix or it would try to reach
    // its target directly.
    if (std::string(c.name).rfind("PlainProxy", 0) == 0) {
        http->ProxyHost = "127.0.0.1";
        http->ProxyPort = peer.PortText();
    }
    EXPECT_TRUE(http->PerformRequest(c.method, c.url(peer)));
    // Destroying the client closes its connection, which ends the peer's ReadToClose whatever the
    // case set for Protocol or KeepAlive.
    http.reset();
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Received(), expected);
}

// The end of Range is excluded, so eight cases give the indexes 0 to 7. The case names become part
// of the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, HttpRequestCases, ::testing::Range(0, static_cast<int>(RequestCases().size())),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(RequestCases()[static_cast<size_t>(i.param)].name); });

TEST(HttpRequest, IPv6LiteralInBracketsConnectsToTheAddress) {
    // The argument makes the peer listen on ::1 instead of 127.0.0.1.
    TLoopbackPeer peer(true);
    peer.Accept().ReadUntil("\r\n\r\n").Send(kOk).ReadToClose();
    peer.Start();
    auto http = ShortClient();
    ASSERT_TRUE(http->PerformRequest("GET", "http://[::1]:" + peer.PortText() + "/six"));
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Received(), Head({"GET /six HTTP/1.0", "Host: [::1]:" + peer.PortText(), kAgentLine, "Content-Length: 0"}));
    // The brackets serve the URL and the Host line. They are stripped from the host the client
    // connects to.
    EXPECT_EQ(http->TargetHost, "::1");
    EXPECT_EQ(http->Document().Text(), "ok");
}

TEST(HttpRequest, Http09SendsTheRequestLineAloneAndTakesAnAnswerWithoutHead) {
    TLoopbackPeer peer;
    // A "0.9" request has no empty line to wait for, so the script reads to the first line end.
    // The answer has no length either, and the peer's close is what ends it.
    peer.Accept().ReadUntil("\r\n").Send("<html>\nbody</html>").Close();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "0.9";
    EXPECT_TRUE(http->PerformRequest("get", UrlOf(peer, "/old")));
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Received(), "GET /old\r\n");
    // Code 0 marks an answer that came without a status line, as opposed to the 500 of an exchange
    // that failed.
    EXPECT_EQ(http->ResultCode(), 0);
    EXPECT_EQ(http->Headers().Count(), 0);
    // The lone LF from the peer is stored as CR LF, and no line end is added after the last piece
    // of text.
    EXPECT_EQ(http->Document().Text(), "<html>\r\nbody</html>");
}

TEST(HttpRequest, AnswerWithoutStatusLineToAnHttp10Request) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("plain text\r\nmore").Close();
    peer.Start();
    auto http = ShortClient();
    EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(http->ResultCode(), 0);
    EXPECT_EQ(http->Headers().Count(), 0);
    // The first line, which is no status line, is not lost: it opens the document.
    EXPECT_EQ(http->Document().Text(), "plain text\r\nmore");
}

TEST(HttpRequest, Expect100WithAnInterimAnswerSendsTheBody) {
    TLoopbackPeer peer;
    const std::string body(3000, 'b');
    const std::string head =
        Head({"PUT /up HTTP/1.1", HostLine(peer), kAgentLine, "Content-Type: text/plain", "Content-Length: 3000", "Expect: 100-continue"});
    // The peer sends the interim answer once it has the whole head, and reads the 3000 body bytes
    // after that. The final answer comes only when the body is complete.
    peer.Accept()
        .ReadUntil("\r\n\r\n")
        .Send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n")
        .ReadCount(body.size())
        .Send("HTTP/1.1 201 Created\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone")
        .ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    http->Status100 = true;
    http->MimeType = "text/plain";
    AppendTextToStream(http->Document(), body);
    ASSERT_TRUE(http->PerformRequest("PUT", UrlOf(peer, "/up")));
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Received(), head + body);
    EXPECT_EQ(http->UploadSize(), 3000);
    EXPECT_EQ(http->ResultCode(), 201);
    EXPECT_EQ(http->ResultString(), "Created");
    EXPECT_EQ(http->Document().Text(), "done");
    // The final head replaces the interim one, so neither "100 Continue" nor its X-Interim line is
    // left for the caller.
    EXPECT_EQ(http->Headers()[0], "HTTP/1.1 201 Created");
}

TEST(HttpRequest, Expect100WithAFinalAnswerKeepsTheBody) {
    TLoopbackPeer peer;
    // The script goes on reading to the close after its 417, so a body sent in spite of the
    // refusal would show up in the received bytes.
    peer.Accept()
        .ReadUntil("\r\n\r\n")
        .Send("HTTP/1.1 417 Expectation Failed\r\nContent-Length: 3\r\nConnection: close\r\n\r\nno!")
        .ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    http->Status100 = true;
    AppendTextToStream(http->Document(), "never sent");
    ASSERT_TRUE(http->PerformRequest("POST", UrlOf(peer, "/up")));
    ASSERT_TRUE(peer.Wait(5000));
    const std::string received = peer.Received();
    EXPECT_EQ(received.find("never sent"), std::string::npos);
    EXPECT_NE(received.find("Expect: 100-continue\r\n\r\n"), std::string::npos);
    EXPECT_EQ(http->UploadSize(), 0);
    EXPECT_EQ(http->ResultCode(), 417);
    // Exactly the refusing answer's head is kept. It is the final answer, so its three-byte body
    // is read as usual.
    EXPECT_EQ(http->Headers().Text(), "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 3\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(http->Document().Text(), "no!");
}

TEST(HttpRequest, Expect100OnlyUnderHttp11WithABody) {
    TLoopbackPeer peer;
    // Waits for the body together with the empty line before it. The peer sends no interim answer,
    // so a client that waited for one would not have its body on the way yet.
    peer.Accept().ReadUntil("\r\n\r\ndata").Send(kOk).ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Status100 = true;  // Protocol stays "1.0"
    AppendTextToStream(http->Document(), "data");
    ASSERT_TRUE(http->PerformRequest("POST", UrlOf(peer)));
    ASSERT_TRUE(peer.Wait(5000));
    // Status100 has no effect under "1.0": the head has no Expect line, and the body follows at
    // once.
    EXPECT_EQ(peer.Received(), Head({"POST / HTTP/1.0", HostLine(peer), kAgentLine, "Content-Type: text/html", "Content-Length: 4"}) + "data");
    EXPECT_EQ(http->UploadSize(), 4);
}

TEST(HttpRequest, RefusedConnectionKeepsTheComposedHead) {
    const uint16_t port = FreeLoopbackPort();
    auto http = ShortClient();
    AppendTextToStream(http->Document(), "body");
    EXPECT_FALSE(http->PerformRequest("POST", "http://127.0.0.1:" + std::to_string(port) + "/"));
    // 10061 is the Winsock number for a refused connection, and the test expects it as it stands.
    EXPECT_EQ(http->Sock().LastErrorCode(), 10061);
    EXPECT_EQ(http->ResultCode(), 500);
    EXPECT_EQ(http->ResultString(), "");
    // No answer came to replace them, so Headers() still holds the request lines, ending with the
    // empty line, and the document still holds the body that was to be sent.
    EXPECT_EQ(http->Headers()[0], "POST / HTTP/1.0");
    EXPECT_EQ(http->Headers()[http->Headers().Count() - 1], "");
    EXPECT_EQ(http->Document().Text(), "body");
}

// OnStep is told of each step an exchange reaches, in order, and may edit the composed head
// before its empty line is added.
TEST(HttpRequest, OnStepTellsEachStepReached) {
    // The two lists grow together: firstLines[i] is the first header line as it stood at steps[i].
    struct TSeen {
        std::vector<THttpStep> steps;
        std::vector<std::string> firstLines;
    };
    const auto watch = [](THTTPSend& Http, TSeen& Seen) {
        Http.OnStep = [&Seen](THTTPSend& Sender, THttpStep Step) {
            Seen.steps.push_back(Step);
            TLineList& headers = Sender.Headers();
            Seen.firstLines.push_back(headers.Empty() ? std::string() : headers[0]);
            // The empty line is not there yet at this step, so a line added here still falls
            // inside the head. Added after it, the line would be sent as the start of a body.
            if (Step == HS_HeadComposed) {
                EXPECT_NE(headers[headers.Count() - 1], "");
                headers.Add("X-Step: composed");
            }
        };
    };
    const std::vector<THttpStep> all = {HS_HeadComposed, HS_ConnectionReady, HS_HeadSent, HS_HeadReceived};

    // A whole exchange, then one more on the kept connection.
    TLoopbackPeer peer;
    const std::string kept = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // The first request has already put an empty line among the received bytes. ReadCount(1)
    // therefore waits for the second request to begin before ReadUntil looks for its end.
    peer.Accept().ReadUntil("\r\n\r\n").Send(kept).ReadCount(1).ReadUntil("\r\n\r\n").Send(kept).ReadToClose();
    peer.Start();
    auto http = ShortClient();
    http->Protocol = "1.1";
    TSeen seen;
    watch(*http, seen);
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/a")));
    EXPECT_EQ(seen.steps, all);
    // The same list serves both directions: it shows the request through the first three steps and
    // the response at the last.
    EXPECT_EQ(seen.firstLines,
              (std::vector<std::string>{"GET /a HTTP/1.1", "GET /a HTTP/1.1", "GET /a HTTP/1.1", "HTTP/1.1 200 OK"}));
    // Assigning empties the object the hook refers to, so the hook need not be set again.
    seen = TSeen();
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/b")));
    // All four steps are told again although no new connection is made, so HS_ConnectionReady also
    // covers a reused one.
    EXPECT_EQ(seen.steps, all);
    http->Sock().CloseConnection();
    ASSERT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 1);
    const std::string received = peer.Received();
    // The added line stands after Content-Length and before the empty line, and the second request
    // follows directly on the same stream.
    EXPECT_NE(received.find("Content-Length: 0\r\nX-Step: composed\r\n\r\nGET /b HTTP/1.1\r\n"), std::string::npos)
        << received;

    // A refused connection: the head was composed, nothing more.
    auto refused = ShortClient();
    TSeen none;
    watch(*refused, none);
    EXPECT_FALSE(refused->PerformRequest("GET", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/"));
    EXPECT_EQ(none.steps, std::vector<THttpStep>{HS_HeadComposed});

    // A head over the limits is not received.
    TLoopbackPeer big;
    // One header line of more than HttpHeadLineLimit characters is enough to make the client give
    // up on the head.
    big.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nX: " + std::string(HttpHeadLineLimit + 10, 'a') + "\r\n\r\n");
    big.Start();
    auto limited = ShortClient();
    TSeen cut;
    watch(*limited, cut);
    EXPECT_FALSE(limited->PerformRequest("GET", UrlOf(big, "/")));
    EXPECT_EQ(cut.steps, (std::vector<THttpStep>{HS_HeadComposed, HS_ConnectionReady, HS_HeadSent}));
    ASSERT_TRUE(big.Wait(5000));
}

TEST(HttpRequest, TunnelSettingsFollowTheUrlsProtocol) {
    auto http = ShortClient();
    http->ProxyHost = "127.0.0.1";
    // Nobody listens on this port, so the requests below are not expected to succeed and their
    // results are not checked. What matters is the settings they leave on the socket.
    http->ProxyPort = std::to_string(FreeLoopbackPort());
    http->ProxyUser = "u";
    http->ProxyPass = "p";
    http->PerformRequest("GET", "https://127.0.0.1/secure");
    EXPECT_EQ(http->Sock().HTTPTunnelIP, "127.0.0.1");
    EXPECT_EQ(http->Sock().HTTPTunnelPort, http->ProxyPort);
    EXPECT_EQ(http->Sock().HTTPTunnelUser, "u");
    EXPECT_EQ(http->Sock().HTTPTunnelPass, "p");
    EXPECT_EQ(http->Sock().TlsPeerName, "127.0.0.1");
    // Tunnelled, so the head names the server itself, on its default port 443.
    EXPECT_EQ(http->Headers()[0], "GET /secure HTTP/1.0");
    EXPECT_EQ(http->Headers()[1], "Host: 127.0.0.1:443");
    EXPECT_EQ(http->TargetHost, "127.0.0.1");
    EXPECT_EQ(http->TargetPort, "443");
    http->ResetRequest();
    http->PerformRequest("GET", "http://127.0.0.1:" + http->ProxyPort + "/");
    // The proxy is still configured, but a plain "http" target is not tunnelled. The values from
    // the "https" request have to be cleared, since the same socket serves both.
    EXPECT_EQ(http->Sock().HTTPTunnelIP, "");
    EXPECT_EQ(http->Sock().HTTPTunnelPort, "");
    EXPECT_EQ(http->Sock().HTTPTunnelUser, "");
    EXPECT_EQ(http->Sock().HTTPTunnelPass, "");
}

}  // namespace
}  // namespace hopcheck::test
