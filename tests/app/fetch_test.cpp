// SPDX-License-Identifier: MIT
// The redirect-following routines against scripted loopback HTTP peers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "http/httpclient.h"
#include "tests/app/http_script.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::Answer;
using test::AnswerHead;
using test::ServeAnswers;
using test::TLoopbackPeer;
using test::TShortClients;
using test::WithPort;

// One chain: the answers sent on consecutive connections, the paths the client must ask for,
// and what the records must say afterwards ("@P@" is the peer's port).
struct TChain {
    // Shown by SCOPED_TRACE, so a failure in the shared loops names its chain.
    const char* name;
    std::string startPath;
    // May contain the port marker. The texts are built before any peer exists, so the port is
    // filled in only when a peer is at hand.
    std::vector<std::string> answers;
    // One path per connection in order, so its length is also the number of requests expected. A
    // redirect that must not be followed has no entry for its target.
    std::vector<std::string> requestedPaths;
    TFetchResult outcome;
    // Status of the last response, whatever the outcome: a 302 whose Location cannot be used gives
    // FR_NoLocation together with 302.
    int32_t resultCode;
    // Can differ from the last requested path by a fragment, which is reported but not sent.
    std::string finalUrl;
};

// The body is not empty on purpose of comparison: when a chain ends on such an answer, the body
// check has real text to match.
std::string Found(const std::string& Location) { return Answer("302 Found", {"Location: " + Location}, "moved"); }

// Builds the one list that both Chains tests run, so FetchWithRedirects and TraceRedirects are
// held to the same requests, outcomes and final URLs.
std::vector<TChain> Chains() {
    const std::string ok = Answer("200 OK", {"Server: peer"}, "hello");
    const std::string url = "http://127.0.0.1:@P@";
    // Relative targets resolve against the URL just fetched: "next" from /x/y gives /x/next,
    // "../up" from /x/y/z gives /x/up, and "?q=1" keeps the path. In "%2e%2E/./x/%2e" from /a/b/c
    // the encoded dots count as dots: the first part climbs to /a/, "." changes nothing, x is
    // added, and the last dot leaves /a/x/. Statuses 303 and 308 end the chain as FR_Ok even with
    // a Location, while an ftp, file, gopher or mailto target ends it as FR_NoLocation.
    std::vector<TChain> chains = {
        {"200 at once", "/start", {ok}, {"/start"}, FR_Ok, 200, url + "/start"},
        {"302 to an absolute URL", "/first", {Found(url + "/second"), ok}, {"/first", "/second"}, FR_Ok, 200, url + "/second"},
        {"301 without Location", "/gone", {Answer("301 Moved Permanently", {"Server: peer"}, "nowhere")}, {"/gone"},
         FR_NoLocation, 301, url + "/gone"},
        {"301 with an empty Location", "/gone", {Answer("301 Moved Permanently", {"Location:  \t"}, "")}, {"/gone"},
         FR_NoLocation, 301, url + "/gone"},
        {"lower-case location is followed", "/a", {Answer("302 Found", {"location: /b"}, ""), ok}, {"/a", "/b"}, FR_Ok,
         200, url + "/b"},
        {"Content-Location is no redirect", "/a", {Answer("302 Found", {"Content-Location: /other"}, "")}, {"/a"},
         FR_NoLocation, 302, url + "/a"},
        {"Content-Location before Location", "/a",
         {Answer("302 Found", {"Content-Location: /other", "Location: /b"}, ""), ok}, {"/a", "/b"}, FR_Ok, 200, url + "/b"},
        {"303 is not followed", "/a", {Answer("303 See Other", {"Location: /b"}, "")}, {"/a"}, FR_Ok, 303, url + "/a"},
        {"308 is not followed", "/a", {Answer("308 Permanent Redirect", {"Location: /b"}, "")}, {"/a"}, FR_Ok, 308,
         url + "/a"},
        {"307 is followed", "/a", {Answer("307 Temporary Redirect", {"Location: /b"}, ""), ok}, {"/a", "/b"}, FR_Ok, 200,
         url + "/b"},
        {"relative path", "/x/y", {Found("next"), ok}, {"/x/y", "/x/next"}, FR_Ok, 200, url + "/x/next"},
        {"absolute path", "/x/y", {Found("/next"), ok}, {"/x/y", "/next"}, FR_Ok, 200, url + "/next"},
        {"query only", "/x/y", {Found("?q=1"), ok}, {"/x/y", "/x/y?q=1"}, FR_Ok, 200, url + "/x/y?q=1"},
        {"network path", "/x/y", {Found("//127.0.0.1:@P@/z"), ok}, {"/x/y", "/z"}, FR_Ok, 200, url + "/z"},
        {"dot segments", "/x/y/z", {Found("../up"), ok}, {"/x/y/z", "/x/up"}, FR_Ok, 200, url + "/x/up"},
        // The fragment is never requested; the reported URL keeps it.
        {"fragment of the target", "/a", {Found("/b#frag"), ok}, {"/a", "/b"}, FR_Ok, 200, url + "/b#frag"},
        {"query right after the authority", "/a", {Found(url + "?x"), ok}, {"/a", "/?x"}, FR_Ok, 200, url + "/?x"},
        // "#" and "?" end the authority: the host fetched is the base of the next hop.
        {"# before @ in the authority", "/a", {Found(url + "#@127.0.0.2:9/"), Found("next"), ok}, {"/a", "/", "/next"},
         FR_Ok, 200, url + "/next"},
        {"? before @ in the authority", "/a", {Found(url + "?@127.0.0.2:9/"), Found("/next"), ok},
         {"/a", "/?@127.0.0.2:9/", "/next"}, FR_Ok, 200, url + "/next"},
        // Only http and https targets are followed.
        {"upper-case HTTP scheme", "/a", {Found("HTTP://127.0.0.1:@P@/b"), ok}, {"/a", "/b"}, FR_Ok, 200,
         url + "/b"},
        // The next hop is the href a browser makes of the Location; the request and the
        // reported URL both come from it.
        {"spaces are percent-encoded", "/a", {Found("/a/ /c?x y"), ok}, {"/a", "/a/%20/c?x%20y"}, FR_Ok, 200,
         url + "/a/%20/c?x%20y"},
        {"UTF-8 is percent-encoded", "/a", {Found("/caf\xc3\xa9"), ok}, {"/a", "/caf%C3%A9"}, FR_Ok, 200,
         url + "/caf%C3%A9"},
        {"backslashes are slashes", "/a", {Found("\\\\127.0.0.1:@P@\\x\\y"), ok}, {"/a", "/x/y"}, FR_Ok, 200,
         url + "/x/y"},
        {"same scheme, no slashes", "/d/a", {Found("http:b"), ok}, {"/d/a", "/d/b"}, FR_Ok, 200, url + "/d/b"},
        {"same scheme, one slash", "/d/a", {Found("http:/b"), ok}, {"/d/a", "/b"}, FR_Ok, 200, url + "/b"},
        {"short IPv4 and leading zeros", "/a", {Found("http://127.1:000@P@/b"), ok}, {"/a", "/b"}, FR_Ok, 200,
         url + "/b"},
        {"hexadecimal, percent-encoded host", "/a", {Found("http://%30x7f.0.0.1:@P@/b"), ok}, {"/a", "/b"}, FR_Ok,
         200, url + "/b"},
        {"encoded dot segments", "/a/b/c", {Found("%2e%2E/./x/%2e"), ok}, {"/a/b/c", "/a/x/"}, FR_Ok, 200,
         url + "/a/x/"},
        {"spaces and controls cut, tab removed", "/a", {Found("/n\tx \x01"), ok}, {"/a", "/nx"}, FR_Ok, 200,
         url + "/nx"},
        {"ftp target", "/a", {Found("ftp://127.0.0.1:@P@/x")}, {"/a"}, FR_NoLocation, 302, url + "/a"},
        {"file target", "/a", {Found("file:///etc/passwd")}, {"/a"}, FR_NoLocation, 302, url + "/a"},
        {"gopher target", "/a", {Found("gopher://127.0.0.1:@P@/x")}, {"/a"}, FR_NoLocation, 302, url + "/a"},
        {"mailto target", "/a", {Found("mailto:a@127.0.0.1:@P@/x")}, {"/a"}, FR_NoLocation, 302, url + "/a"},
    };
    // A chain of exactly the bound is followed to its end; one more redirect is not requested.
    TChain twenty{"20 redirects, then 200", "/loop", {}, {}, FR_Ok, 200, url + "/loop"};
    // Starts with the same redirects as the chain above and differs only in its last answer, so
    // the pair pins down both sides of the bound.
    TChain loop{"a loop reaches the bound", "/loop", {}, {}, FR_TooManyRedirects, 302, url + "/loop"};
    for (int i = 0; i < MaxRedirects; ++i) {
        twenty.answers.push_back(Found("/loop"));
        loop.answers.push_back(Found("/loop"));
    }
    // Here the exchange after the last permitted redirect brings a 200, so the chain ends as
    // FR_Ok.
    twenty.answers.push_back(ok);
    // Here that same exchange brings another redirect. It is received, which gives code 302, but
    // not followed, which gives FR_TooManyRedirects.
    loop.answers.push_back(Found("/loop"));
    // Sized only after the last answer has been added. Both chains make MaxRedirects + 1 requests,
    // the first one included.
    twenty.requestedPaths.assign(twenty.answers.size(), "/loop");
    loop.requestedPaths.assign(loop.answers.size(), "/loop");
    chains.push_back(twenty);
    chains.push_back(loop);
    return chains;
}

// Checks one request per expected path, in the order of the connections. It returns void because
// the ASSERT macros need that.
void ExpectRequests(const TLoopbackPeer& Peer, const TChain& Chain) {
    const std::vector<std::string> got = Peer.ReceivedPerConnection();
    // Guards the indexing below. A failure here leaves only this helper; the calling test goes on
    // with its own checks.
    ASSERT_EQ(got.size(), Chain.requestedPaths.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].substr(0, got[i].find("\r\n")), "GET " + Chain.requestedPaths[i] + " HTTP/1.0") << i;
        EXPECT_NE(got[i].find("\r\nUser-Agent: FetchWrap1\r\n"), std::string::npos) << got[i];
    }
}

// Runs each chain against a peer of its own, then compares the requests first and the record
// second, so a wrong hop is seen as such and not just as a wrong result.
TEST(FetchWithRedirects, Chains) {
    for (const TChain& chain : Chains()) {
        SCOPED_TRACE(chain.name);
        TShortClients clients;
        TLoopbackPeer peer;
        ServeAnswers(peer, chain.answers);
        TFetchInfo info;
        // The false turns off echoing. The options supply the client setup that SetupCalls counts.
        FetchWithRedirects("http://127.0.0.1:" + peer.PortText() + chain.startPath, false, info, clients.Options());
        ASSERT_TRUE(peer.Wait());
        ExpectRequests(peer, chain);

        // All fields describe the last response received.
        const std::string last = WithPort(chain.answers.back(), peer.PortText());
        EXPECT_EQ(info.Outcome, chain.outcome);
        EXPECT_EQ(info.ResultCode, chain.resultCode);
        EXPECT_EQ(info.FinalUrl, WithPort(chain.finalUrl, peer.PortText()));
        // Head and body are split at the first blank line of the answer as sent, with the port
        // filled in. The 4 characters of the separator belong to the head.
        EXPECT_EQ(info.HeaderText, last.substr(0, last.find("\r\n\r\n") + 4));
        EXPECT_EQ(info.Body.Text(), last.substr(last.find("\r\n\r\n") + 4));
        // A chain that ends without a usable Location or at the bound is no socket failure, so the
        // error stays zero there too.
        EXPECT_EQ(info.Error.Code, 0);
        // Every hop has a client of its own, each set up.
        EXPECT_EQ(clients.SetupCalls, static_cast<int>(chain.answers.size()));
    }
}

TEST(TraceRedirects, Chains) {
    for (const TChain& chain : Chains()) {
        SCOPED_TRACE(chain.name);
        TShortClients clients;
        TLoopbackPeer peer;
        ServeAnswers(peer, chain.answers);
        // The caller owns the one client that carries every hop, in contrast to
        // FetchWithRedirects, which makes a new one each time.
        THTTPSend client;
        client.Timeout = 5000;
        // Has to be set by hand, as no options are passed to TraceRedirects and ExpectRequests
        // looks for this agent in every request.
        client.UserAgent = "FetchWrap1";
        TUrlInfo info;
        TraceRedirects("http://127.0.0.1:" + peer.PortText() + chain.startPath, &client, false, info);
        ASSERT_TRUE(peer.Wait());
        ExpectRequests(peer, chain);

        const std::string last = WithPort(chain.answers.back(), peer.PortText());
        EXPECT_EQ(info.Outcome, chain.outcome);
        EXPECT_EQ(info.FinalUrl, WithPort(chain.finalUrl, peer.PortText()));
        // The shared client holds the last exchange.
        EXPECT_EQ(client.ResultCode(), chain.resultCode);
        EXPECT_EQ(client.Headers().Text(), last.substr(0, last.find("\r\n\r\n") + 4));
        // No setup may run: the routine has to work with the client it was given and create none
        // through the counted setup.
        EXPECT_EQ(clients.SetupCalls, 0);
    }
}

// Gives each Location to both routines and expects the same reason from each. Two spellings in the
// table are deliberate: the s suffix keeps the bytes after the NUL, which a plain literal would
// lose when turned into a string, and the split literal after \x01 stops the following b from
// being read as a further hex digit.
TEST(FetchWithRedirects, AnUnusableLocationIsKeptAsTheReason) {
    using namespace std::string_literals;
    // A NUL makes a Location unusable; other control bytes are percent-encoded and a tab is
    // removed, so none goes back out in the next request line.
    const std::pair<std::string, TLocationProblem> cases[] = {
        {"ftp://127.0.0.1:@P@/x", LP_Scheme}, {"Mailto:a@b", LP_Scheme}, {"/fine", LP_None},
        {"/a\x01" "b", LP_None}, {"/a\0b"s, LP_ControlBytes}, {"/a\tb", LP_None},
        {"http://127.0.0.1:@P@/x\x7f", LP_None}, {"/caf\xc3\xa9", LP_None},
        {"http://127.0.0.1:8a/", LP_InvalidUrl}, {"http://[::1/", LP_InvalidUrl}, {"http://a b/", LP_InvalidUrl}};
    for (const auto& [location, problem] : cases) {
        SCOPED_TRACE(location);
        const std::string ok = Answer("200 OK", {}, "");
        TShortClients clients;
        // Two peers, because each plays its script once and both routines need the full chain.
        TLoopbackPeer first, second;
        // A usable Location leads to a second request, so the script needs a 200 for it. An
        // unusable one ends the chain at the first response, and one answer is enough.
        const std::vector<std::string> answers = problem == LP_None ? std::vector<std::string>{Found(location), ok}
                                                                   : std::vector<std::string>{Found(location)};
        ServeAnswers(first, answers);
        ServeAnswers(second, answers);
        TFetchInfo info;
        info.LocationProblem = LP_Scheme;  // a record reused from an earlier fetch
        FetchWithRedirects("http://127.0.0.1:" + first.PortText() + "/a", false, info, clients.Options());
        TUrlInfo trace;
        THTTPSend client;
        client.Timeout = 5000;
        TraceRedirects("http://127.0.0.1:" + second.PortText() + "/a", &client, false, trace);
        ASSERT_TRUE(first.Wait());
        ASSERT_TRUE(second.Wait());
        // For the usable cases this also shows that the LP_Scheme set beforehand was cleared, so a
        // reused record does not report an old reason.
        EXPECT_EQ(info.LocationProblem, problem);
        EXPECT_EQ(info.Outcome, problem == LP_None ? FR_Ok : FR_NoLocation);
        EXPECT_EQ(trace.LocationProblem, problem);
        EXPECT_EQ(trace.Outcome, problem == LP_None ? FR_Ok : FR_NoLocation);
    }
}

// With a null client the call must return before it resets anything, so a caller finds the values
// it had stored.
TEST(TraceRedirects, WithoutClientLeavesTheRecord) {
    TUrlInfo info;
    info.Outcome = FR_Ok;
    info.FinalUrl = "kept";
    TraceRedirects("http://127.0.0.1:1/", nullptr, false, info);
    EXPECT_EQ(info.Outcome, FR_Ok);
    EXPECT_EQ(info.FinalUrl, "kept");
}

TEST(FetchWithRedirects, EchoReportsEveryHop) {
    TShortClients clients;
    TLoopbackPeer peer;
    const std::string ok = Answer("200 OK", {"Server: peer"}, "hello");
    ServeAnswers(peer, {Found("/b"), ok});
    std::vector<std::string> echoed;
    // Replaces the global echo with one that refers to the local list, so what the routine echoes
    // can be compared in order.
    StatusEcho = [&echoed](const std::string& Text) { echoed.push_back(Text); };
    TFetchInfo info;
    FetchWithRedirects("http://127.0.0.1:" + peer.PortText() + "/a", true, info, clients.Options());
    ASSERT_TRUE(peer.Wait());
    // Four strings per hop: the status, an empty one, the head, and another empty one. Two hops
    // make eight, and the bodies "moved" and "hello" are not among them.
    const std::vector<std::string> expected = {
        "302 Found", "", AnswerHead("302 Found", {"Location: /b"}, "moved"), "",
        "200 OK",    "", AnswerHead("200 OK", {"Server: peer"}, "hello"),  "",
    };
    EXPECT_EQ(echoed, expected);
    EXPECT_EQ(info.Outcome, FR_Ok);

    // Without the flag nothing is echoed.
    echoed.clear();
    TLoopbackPeer again;
    ServeAnswers(again, {ok});
    FetchWithRedirects("http://127.0.0.1:" + again.PortText() + "/", false, info, clients.Options());
    ASSERT_TRUE(again.Wait());
    // StatusEcho is still set at this point, so the silence comes from the flag alone.
    EXPECT_TRUE(echoed.empty());
}

// A failed exchange: the record names the URL that failed, ResultCode 500, the request head the
// client composed, an empty body and the socket's error.
struct TFailure {
    const char* name;
    std::string url;  // "@P@": a loopback port nobody listens on
    // The request head expected as HeaderText, since there is no response head to show. The Host
    // line names a port only where the URL does.
    std::string head;
    int32_t errorCode;
};

TEST(FetchWithRedirects, NetworkErrors) {
    // One port serves both the URL and the expected texts, so it is picked once before the loop.
    const std::string port = std::to_string(test::FreeLoopbackPort());
    const TFailure failures[] = {
        {"refused", "http://127.0.0.1:@P@/x",
         "GET /x HTTP/1.0\r\nHost: 127.0.0.1:@P@\r\nUser-Agent: FetchWrap1\r\nContent-Length: 0\r\n\r\n", 10061},
        // An empty label: the resolver refuses the name without asking any server.
        {"name does not resolve", "http://no..such.host/",
         "GET / HTTP/1.0\r\nHost: no..such.host\r\nUser-Agent: FetchWrap1\r\nContent-Length: 0\r\n\r\n", 11001},
    };
    for (const TFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        TShortClients clients;
        TFetchInfo info;
        // Leaves five bytes from an imagined earlier fetch. The later check for size 0 shows that
        // a failure empties the body too, so old content cannot pass for a new document.
        info.Body.Write("stale", 5);
        FetchWithRedirects(WithPort(failure.url, port), false, info, clients.Options());
        EXPECT_EQ(info.Outcome, FR_NetworkError);
        // No response arrived, so this value is set by the client side and must not be read as an
        // answer from a server. The outcome is what tells the two apart.
        EXPECT_EQ(info.ResultCode, 500);
        EXPECT_EQ(info.FinalUrl, WithPort(failure.url, port));
        EXPECT_EQ(info.HeaderText, WithPort(failure.head, port));
        EXPECT_EQ(info.Body.Size(), 0);
        EXPECT_EQ(info.Error.Code, failure.errorCode);
        // Only checked for being present, as the wording depends on the kind of failure.
        EXPECT_FALSE(info.Error.Text.empty());

        // Left at its defaults: the trace is compared by outcome, URL and error code only, so
        // neither the agent nor the head matters here.
        THTTPSend client;
        TUrlInfo trace;
        TraceRedirects(WithPort(failure.url, port), &client, false, trace);
        EXPECT_EQ(trace.Outcome, FR_NetworkError);
        EXPECT_EQ(trace.FinalUrl, WithPort(failure.url, port));
        EXPECT_EQ(trace.Error.Code, failure.errorCode);
    }
}

// The first hop succeeds and the second fails, so the record has to describe the second: the
// target's URL and not the one asked for, and 500 in place of the 302 already received.
TEST(FetchWithRedirects, RedirectToAClosedPortEndsWithTheFailedUrl) {
    TShortClients clients;
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/there";
    TLoopbackPeer peer;
    ServeAnswers(peer, {Found(closed)});
    TFetchInfo info;
    FetchWithRedirects("http://127.0.0.1:" + peer.PortText() + "/here", false, info, clients.Options());
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(info.Outcome, FR_NetworkError);
    EXPECT_EQ(info.FinalUrl, closed);
    EXPECT_EQ(info.ResultCode, 500);
    // The same code as for a refusal on the first request, so the error is passed on alike at a
    // later hop.
    EXPECT_EQ(info.Error.Code, 10061);
}

TEST(FetchHtml, GivesTheLastDocument) {
    TShortClients clients;
    TLoopbackPeer peer;
    ServeAnswers(peer, {Found("/page"), Answer("200 OK", {}, "<p>a\nb</p>")});
    // The redirect's own body "moved" must not appear. The line feed comes back as sent: the
    // change to CRLF belongs to the CK_GetHtml command, not to this function.
    EXPECT_EQ(FetchHtml("http://127.0.0.1:" + peer.PortText() + "/").Text(), "<p>a\nb</p>");
    ASSERT_TRUE(peer.Wait());
}

}  // namespace
}  // namespace hopcheck
