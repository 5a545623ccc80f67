// SPDX-License-Identifier: MIT
// The hop recorder on the fetch routines against scripted loopback peers: a record for every
// exchange with its heads, peer, timings and redirect decision, what the commands keep of
// bodies, failed exchanges, a plain proxy, and the reasons a Location is not followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/core/Unit1_commands.h"
#include "app/hops/hopjson.h"
#include "app/hops/hoprecorder.h"
#include "app/hops/hoptrace.h"
#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "tests/app/http_script.h"

namespace hopcheck {
namespace {

using test::Answer;
using test::ServeAnswers;
using test::TLoopbackPeer;
using test::TShortClients;

// The recorder on the routines against scripted peers.
class HopRecorderTest : public ::testing::Test {
protected:
    // Each test copies its fetch options from here and adds its own observers and hooks to the
    // copy, so none of them carries over to another test.
    TShortClients shortClients_;
};

TEST_F(HopRecorderTest, EveryExchangeOfAChainGetsItsRecord) {
    TLoopbackPeer peer;
    // The second answer's head comes in pieces, with a pause before its body.
    peer.Accept().ReadUntil("\r\n\r\n").Send(Answer("301 Moved", {"Location: /next"}, "moved")).Close();
    peer.Accept().ReadUntil("\r\n\r\n")
        .SendPieces("HTTP/1.0 200 OK\r\nX-Esc: a\x1b[31m\xe9\r\nContent-Length: 4\r\n\r\n", 7, 5)
        .Pause(30)
        .Send("body")
        .Close();
    peer.Start();
    const std::string base = "http://127.0.0.1:" + peer.PortText();

    THopRecorder recorder;
    std::vector<int> done;
    // Set before the fetch starts. The indices collected here show that the callback runs once for
    // each exchange, in order and counted from 0.
    recorder.OnHopDone = [&done](const THopRecord&, int Index) { done.push_back(Index); };
    TFetchOptions options = shortClients_.Options();
    // The options hold the recorder's address, so the recorder must outlive the fetch that uses
    // them.
    options.Observers.push_back(&recorder);
    TFetchInfo info;
    FetchWithRedirects(base + "/start", false, info, options);
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(info.Outcome, FR_Ok);
    EXPECT_EQ(done, (std::vector<int>{0, 1}));

    const std::vector<THopRecord>& hops = recorder.Hops();
    ASSERT_EQ(hops.size(), 2u);
    const THopRecord& first = hops[0];
    EXPECT_EQ(first.Url, base + "/start");
    // RequestLines gives the head in the order it was composed, without the blank line that ends
    // it; the comparison is exact, so a header added to the client's requests has to be added
    // here.
    EXPECT_EQ(first.RequestLines(), (std::vector<std::string>{"GET /start HTTP/1.0", "Host: 127.0.0.1:" + peer.PortText(),
                                                       "User-Agent: FetchWrap1", "Content-Length: 0"}));
    EXPECT_EQ(first.Status, 301);
    EXPECT_EQ(first.Reason, "Moved");
    // HeaderLines leaves out the status line. The Content-Length comes from Answer, which counts
    // the 5 bytes of "moved".
    EXPECT_EQ(first.HeaderLines(), (std::vector<std::string>{"Location: /next", "Content-Length: 5"}));
    EXPECT_EQ(first.Redirect.Location, "/next");
    EXPECT_EQ(first.Redirect.Target, base + "/next");
    EXPECT_EQ(first.Redirect.Error, LP_None);
    EXPECT_EQ(first.BodyBytes, 5);
    EXPECT_EQ(first.RemoteAddress, "127.0.0.1");
    EXPECT_EQ(first.RemotePort, peer.Port());
    EXPECT_FALSE(first.Reused);
    EXPECT_FALSE(first.Tls);
    EXPECT_FALSE(first.Proxy);

    const THopRecord& second = hops[1];
    EXPECT_EQ(second.StatusLine(), "HTTP/1.0 200 OK");
    // The record keeps the server's bytes as they came, the ESC and the Latin-1 byte included;
    // escaping is left to what prints the record.
    EXPECT_EQ(second.HeaderLines()[0], "X-Esc: a\x1b[31m\xe9");
    EXPECT_FALSE(second.Redirect.Location);
    EXPECT_EQ(second.BodyBytes, 4);
    const THopTimings& t = second.TimingsMs;
    // The TLS step is not in this list because the exchange is plain HTTP: it must stay unset, as
    // checked below, and not be 0.
    for (const auto* step : {&t.Lookup, &t.Connect, &t.Sent, &t.FirstByte, &t.Head, &t.Body, &t.Total}) {
        ASSERT_TRUE(step->has_value());
        EXPECT_GT(**step, 0.0);
    }
    EXPECT_FALSE(t.Tls);
    // The head came in pieces 5 ms apart, the body 30 ms after it.
    EXPECT_GE(*t.Head, 5.0);
    // The limit is 5 ms under the scripted pause of 30 ms, which leaves room for coarse timers.
    EXPECT_GE(*t.Body, 25.0);
    // Each timing is the length of its own step, not the time since the start, so together they
    // cannot exceed Total. Were they counted from the start, Body alone would nearly equal Total
    // and the sum would pass it. Tls is left out, as an empty optional must not be dereferenced.
    EXPECT_LE(*t.Lookup + *t.Connect + *t.Sent + *t.FirstByte + *t.Head + *t.Body, *t.Total);

    // The trace escapes what the server sent.
    const std::vector<std::string> trace = HopTraceLines(second, 1);
    // Finding no ESC would also hold for a trace without this header, so the escaped line itself
    // must be seen as well.
    bool seen = false;
    for (const std::string& line : trace) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        seen = seen || line == "< X-Esc: a\\x1b[31m\\xe9";
    }
    EXPECT_TRUE(seen);
}

// Two numbers are compared for each hop: the size of the client's document when the hop ends,
// which depends on the command, and the record's BodyBytes, which does not. The second body counts
// 11 bytes, 5 for "hello" and 6 for " world", without the chunk sizes and line ends. For the html
// command the document then holds 11 and not 16, so the first hop's body is no longer in it.
TEST_F(HopRecorderTest, TheHeaderCommandsCountBodiesAndKeepNone) {
    // A redirect with a body, then a chunked body: what each hop's client holds when its hop
    // ends, and what its record counted.
    struct TCase {
        TCommandKind Kind;
        std::vector<int64_t> Held;
    };
    for (const TCase& c : {TCase{CK_GetHeaders1, {0, 0}}, TCase{CK_GetHeaders2, {0, 0}}, TCase{CK_GetHtml, {5, 11}}}) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(Answer("301 Moved", {"Location: /next"}, "moved")).Close();
        peer.Accept().ReadUntil("\r\n\r\n")
            .Send("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
            .Close();
        peer.Start();

        THopRecorder recorder;
        // PrepareRequest fills this pointer before the request goes out and OnHopDone reads it
        // when the hop ends; in the other order it would be null. The command makes the client
        // itself, so the pointer is used just inside the callback and not after the command has
        // returned.
        THTTPSend* current = nullptr;
        std::vector<int64_t> held;
        recorder.OnHopDone = [&](const THopRecord&, int) { held.push_back(current->Document().Size()); };
        TFetchOptions options = shortClients_.Options();
        options.Observers.push_back(&recorder);
        options.PrepareRequest = [&current](THTTPSend& Client, const std::string&) { current = &Client; };
        const TCommandResult result =
            RunFetchCommand(c.Kind, "http://127.0.0.1:" + peer.PortText() + "/start", [](const std::string&) {}, options);
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(result.Outcome, FR_Ok);
        EXPECT_EQ(held, c.Held);
        ASSERT_EQ(recorder.Hops().size(), 2u);
        EXPECT_EQ(recorder.Hops()[0].BodyBytes, 5);
        EXPECT_EQ(recorder.Hops()[1].BodyBytes, 11);
    }
}

// The first exchange is answered with a redirect to port 1 on loopback, where the connection is
// refused. The second record is therefore the one that shows a failure before anything was sent.
TEST_F(HopRecorderTest, AFailedExchangeKeepsItsErrorAndNoStatus) {
    TLoopbackPeer peer;
    // A server that closes without answering, then nothing listening at all.
    peer.Accept().ReadUntil("\r\n\r\n").Send(Answer("302 Found", {"Location: http://127.0.0.1:1/"}, "")).Close();
    peer.Start();
    THopRecorder recorder;
    TFetchOptions options = shortClients_.Options();
    options.Observers.push_back(&recorder);
    // One client serves both traces below, so a handler that a recorder left on it would still be
    // called in the next trace, after its own hop was over.
    auto client = NewFetchClient(options);
    TUrlInfo info;
    TraceRedirects("http://127.0.0.1:" + peer.PortText() + "/", client.get(), false, info, options);
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(info.Outcome, FR_NetworkError);
    ASSERT_EQ(recorder.Hops().size(), 2u);
    const THopRecord& failed = recorder.Hops()[1];
    EXPECT_FALSE(failed.Status);
    EXPECT_FALSE(failed.RequestSent);
    EXPECT_EQ(failed.Error.Code, SE_ConnectionRefused);
    EXPECT_EQ(failed.Error.Text, "Connection refused");
    EXPECT_TRUE(failed.RemoteAddress.empty());
    // The request head is recorded although it was never sent: RequestSent, not an empty head,
    // tells that nothing went out.
    EXPECT_EQ(failed.RequestLines().front(), "GET / HTTP/1.0");
    // A refused connect still has its time measured; the steps after it were never reached and
    // stay unset.
    EXPECT_TRUE(failed.TimingsMs.Connect.has_value());
    EXPECT_FALSE(failed.TimingsMs.Sent.has_value());
    EXPECT_FALSE(failed.TimingsMs.FirstByte.has_value());
    // The client's own handlers are back after each hop.
    EXPECT_FALSE(client->OnStep);

    // A name that does not resolve: a lookup, but no connect.
    THopRecorder lookupOnly;
    // The list is replaced, not extended, so the first recorder sees nothing of the second trace.
    options.Observers = {&lookupOnly};
    // The empty label between the two dots makes this an invalid DNS name, so the lookup fails
    // whatever resolver the machine uses.
    TraceRedirects("http://no..such.host/", client.get(), false, info, options);
    EXPECT_EQ(info.Outcome, FR_NetworkError);
    ASSERT_EQ(lookupOnly.Hops().size(), 1u);
    EXPECT_TRUE(lookupOnly.Hops()[0].TimingsMs.Lookup.has_value());
    EXPECT_FALSE(lookupOnly.Hops()[0].TimingsMs.Connect.has_value());
    EXPECT_FALSE(client->Sock().OnStatus);
}

TEST_F(HopRecorderTest, APlainProxyIsTheRouteAndThePeer) {
    TLoopbackPeer proxy;
    ServeAnswers(proxy, {Answer("200 OK", {}, "via proxy")});
    THopRecorder recorder;
    TFetchOptions options = shortClients_.Options();
    options.Observers.push_back(&recorder);
    options.PrepareRequest = [&proxy](THTTPSend& Client, const std::string&) {
        Client.ProxyHost = "127.0.0.1";
        Client.ProxyPort = proxy.PortText();
        Client.ProxyUser = "pu";
        Client.ProxyPass = "pp";
    };
    TFetchInfo info;
    // The top-level domain .invalid is reserved and never resolves, so an FR_Ok here means that
    // the name was left to the proxy and not looked up by the client.
    FetchWithRedirects("http://example.invalid/page", false, info, options);
    ASSERT_TRUE(proxy.Wait());
    EXPECT_EQ(info.Outcome, FR_Ok);
    ASSERT_EQ(recorder.Hops().size(), 1u);
    const THopRecord& hop = recorder.Hops()[0];
    ASSERT_TRUE(hop.Proxy);
    EXPECT_EQ(hop.Proxy->Kind, RK_HttpProxy);
    EXPECT_EQ(hop.Proxy->Host, "127.0.0.1");
    EXPECT_EQ(hop.Proxy->Port, proxy.Port());
    EXPECT_EQ(hop.Proxy->User, "pu");
    EXPECT_EQ(hop.RemoteAddress, "127.0.0.1");
    EXPECT_EQ(hop.RemotePort, proxy.Port());
    // A proxy needs the absolute URL in the request line to know the origin server. The client
    // writes the port even where the URL has none, so :80 appears here.
    EXPECT_EQ(hop.RequestLines().front(), "GET http://example.invalid:80/page HTTP/1.0");
    // The trace names the route and masks the proxy's credentials.
    const std::vector<std::string> trace = HopTraceLines(hop, 0);
    bool route = false, masked = false;
    for (const std::string& line : trace) {
        route = route || line == "* Route: via the HTTP proxy at 127.0.0.1:" + proxy.PortText() + " as pu";
        masked = masked || line == "> Proxy-Authorization: Basic ***";
    }
    EXPECT_TRUE(route);
    EXPECT_TRUE(masked);
    // The proxy got the credentials; the record, and so the JSON document, keeps them masked.
    EXPECT_NE(proxy.Received().find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
    EXPECT_EQ(hop.RequestHead.find("cHU6cHA="), std::string::npos) << hop.RequestHead;
    THopReport report;
    report.Hops = recorder.Hops();
    const nlohmann::json doc = nlohmann::json::parse(HopReportJson(report));
    const nlohmann::json& request = doc["hops"][0]["request"];
    // The masked line must be present before the search for the token means anything: a document
    // that had dropped the header would pass that search too.
    EXPECT_NE(std::find(request.begin(), request.end(), "Proxy-Authorization: Basic ***"), request.end()) << request;
    EXPECT_EQ(doc.dump().find("cHU6cHA="), std::string::npos);
}

TEST_F(HopRecorderTest, RedirectsLeftByTheCommandsAreRecordedAsSuch) {
    struct TCase {
        const char* status;
        bool all;
        int maxRedirects;
        TFetchResult outcome;
        TLocationProblem error;
        int hops;
    };
    // Without AllRedirects a 303 or 308 ends the chain with FR_Ok after one hop; with it the same
    // answer is followed and gives two. A limit of 0 stops at the very first redirect. A 201 is
    // not followed even with AllRedirects, as its Location names what was created and is no
    // redirect.
    const TCase cases[] = {
        {"303 See Other", false, 20, FR_Ok, LP_NotFollowedCode, 1},
        {"308 Permanent Redirect", false, 20, FR_Ok, LP_NotFollowedCode, 1},
        {"303 See Other", true, 20, FR_Ok, LP_None, 2},
        {"308 Permanent Redirect", true, 20, FR_Ok, LP_None, 2},
        {"301 Moved", false, 0, FR_TooManyRedirects, LP_Bound, 1},
        {"201 Created", true, 20, FR_Ok, LP_NotFollowedCode, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.all ? " all" : ""));
        TLoopbackPeer peer;
        // The second answer is used just in the cases with two hops, so this test does not ask the
        // peer whether its script was finished.
        ServeAnswers(peer, {Answer(c.status, {"Location: /there"}, ""), Answer("200 OK", {}, "ok")});
        THopRecorder recorder;
        TFetchOptions options = shortClients_.Options();
        options.Observers.push_back(&recorder);
        options.AllRedirects = c.all;
        options.MaxRedirects = c.maxRedirects;
        TFetchInfo info;
        FetchWithRedirects("http://127.0.0.1:" + peer.PortText() + "/", false, info, options);
        EXPECT_EQ(info.Outcome, c.outcome);
        ASSERT_EQ(recorder.Hops().size(), static_cast<size_t>(c.hops));
        const TRedirectDecision& first = recorder.Hops()[0].Redirect;
        EXPECT_EQ(first.Location, "/there");
        // The target is resolved against the request's URL even where it is not followed, so the
        // record shows where the chain would have gone.
        EXPECT_EQ(first.Target, "http://127.0.0.1:" + peer.PortText() + "/there");
        EXPECT_EQ(first.Error, c.error);
        // The record of the chain says the same of its last hop.
        EXPECT_EQ(info.LocationProblem, c.hops == 1 ? c.error : LP_None);
    }
}

// A Location that is no usable location ends the chain: a target of another scheme, a
// Location with a NUL inside, or one the URL parser refuses. The record, the fetch's own record and the JSON document
// give one reason for it, and nothing of it goes out again.
TEST_F(HopRecorderTest, AnUnusableLocationIsRecordedAsTheReason) {
    using namespace std::string_literals;
    struct TCase {
        const char* name;
        // A std::string, and the case with the NUL uses the s suffix, because a plain C string
        // would end at the NUL and leave the harmless location /a.
        std::string location;
        TLocationProblem problem;
        const char* reason;  // the document's location_error
        bool otherScheme;    // the document keeps the location as its target; the trace says why
    };
    const TCase cases[] = {
        {"ftp", "ftp://127.0.0.1/x", LP_Scheme, "scheme", true},
        {"mailto", "Mailto:a@b", LP_Scheme, "scheme", true},
        {"a NUL", "/a\0b"s, LP_ControlBytes, "control-bytes", false},
        {"a port that is no number", "http://127.0.0.1:8a/", LP_InvalidUrl, "invalid-url", false},
        {"an unclosed IPv6 literal", "http://[::1/x", LP_InvalidUrl, "invalid-url", false},
        {"a byte no host may hold", "http://a<b/", LP_InvalidUrl, "invalid-url", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        ServeAnswers(peer, {Answer("302 Found", {"Location: " + c.location}, "")});
        THopRecorder recorder;
        TFetchOptions options = shortClients_.Options();
        options.Observers.push_back(&recorder);
        TFetchInfo info;
        FetchWithRedirects("http://127.0.0.1:" + peer.PortText() + "/", false, info, options);
        ASSERT_TRUE(peer.Wait());
        // The peer has one answer and must see one connection: a second would mean that the
        // location had been requested.
        EXPECT_EQ(peer.Connections(), 1);
        // The outcome is the same for all these cases, so the reason has to be read from
        // LocationProblem, which must agree with the hop's own decision.
        EXPECT_EQ(info.Outcome, FR_NoLocation);
        EXPECT_EQ(info.LocationProblem, c.problem);
        ASSERT_EQ(recorder.Hops().size(), 1u);
        const TRedirectDecision& decision = recorder.Hops()[0].Redirect;
        EXPECT_EQ(decision.Error, c.problem);
        EXPECT_FALSE(decision.Followed());
        THopReport report;
        report.Outcome = info.Outcome;
        report.Hops = recorder.Hops();
        const nlohmann::json doc = nlohmann::json::parse(HopReportJson(report));
        EXPECT_EQ(doc["outcome_text"], "no-location");
        EXPECT_EQ(doc["hops"][0]["location_error"], c.reason);
        // A location of another scheme is still a URL, so it is kept as the target just as it was
        // sent, capital M of Mailto included. The others yield no URL at all, and their target is
        // null.
        if (c.otherScheme) {
            EXPECT_EQ(doc["hops"][0]["location"], c.location);
            EXPECT_EQ(doc["hops"][0]["target"], c.location);
            const std::vector<std::string> trace = HopTraceLines(recorder.Hops()[0], 0);
            EXPECT_NE(std::find(trace.begin(), trace.end(),
                                "* Not following '" + c.location + "': its scheme is not http or https"),
                      trace.end());
        } else {
            EXPECT_TRUE(doc["hops"][0]["target"].is_null());
        }
    }
}

}  // namespace
}  // namespace hopcheck
