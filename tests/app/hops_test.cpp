// The hop records and what is made of them: the recorder against scripted loopback peers, URL
// comparison and named loops, the JSON document read back by a JSON parser, the trace's
// escaping and masking, and the request header options.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/core/Unit1_commands.h"
#include "app/hops/hopjson.h"
#include "app/hops/hoprecorder.h"
#include "app/hops/hoptrace.h"
#include "app/settings/requestoptions.h"
#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "tests/app/http_script.h"
#include "util/linelist.h"

namespace hopcheck {
namespace {

using test::Answer;
using test::ServeAnswers;
using test::TLoopbackPeer;
using test::TShortClients;

THopRecord Hop(const std::string& Url, const std::optional<std::string>& Target) {
    THopRecord hop;
    hop.Url = Url;
    hop.Redirect.Location = Target;
    hop.Redirect.Target = Target;
    return hop;
}

TEST(HopLoops, UrlsCompareWithoutCaseOfSchemeAndHostDefaultPortOrFragment) {
    struct TCase {
        const char* a;
        const char* b;
        bool same;
    };
    const TCase cases[] = {
        {"HTTP://Example.COM/a", "http://example.com/a", true},
        {"http://example.com:80/a", "http://example.com/a", true},
        {"https://example.com:443/a", "https://example.com/a", true},
        {"http://example.com/a#top", "http://example.com/a", true},
        {"http://[::1]:80/a", "http://[::1]/a", true},
        {"http://example.com/A", "http://example.com/a", false},        // the path keeps its case
        {"http://example.com:443/a", "http://example.com/a", false},    // not http's default
        {"https://example.com/a", "http://example.com/a", false},
        {"http://example.com/a?x=1", "http://example.com/a?x=2", false},
        {"http://user@example.com/a", "http://example.com/a", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ComparableUrl(c.a) == ComparableUrl(c.b), c.same);
    }
}

TEST(HopLoops, ALoopThatReachesTheBoundIsNamed) {
    const std::string a = "http://h/a", b = "http://h/b";
    // A -> B -> A -> B ... up to the bound: the first return is hop 1 back to hop 0.
    std::vector<THopRecord> hops = {Hop(a, b), Hop(b, "HTTP://H:80/a#x"), Hop(a, b), Hop(b, a)};
    hops.back().Redirect.Error = LP_Bound;
    const auto loop = FindRedirectLoop(hops, FR_TooManyRedirects);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->From, 1);
    EXPECT_EQ(loop->To, 0);
    EXPECT_EQ(loop->Urls, (std::vector<std::string>{a, b}));

    // A hop that redirects to itself.
    std::vector<THopRecord> self = {Hop("http://h/x", "http://h/y"), Hop("http://h/y", "http://h/y"),
                                    Hop("http://h/y", "http://h/y")};
    self.back().Redirect.Error = LP_Bound;
    const auto selfLoop = FindRedirectLoop(self, FR_TooManyRedirects);
    ASSERT_TRUE(selfLoop);
    EXPECT_EQ(selfLoop->From, 1);
    EXPECT_EQ(selfLoop->To, 1);
    EXPECT_EQ(selfLoop->Urls, (std::vector<std::string>{"http://h/y"}));
}

TEST(HopLoops, NoLoopWithoutTheBoundOrWithoutAReturn) {
    // A chain that revisits A and then ends with 200.
    const std::vector<THopRecord> revisit = {Hop("http://h/a", "http://h/b"), Hop("http://h/b", "http://h/a"),
                                             Hop("http://h/a", std::nullopt)};
    EXPECT_FALSE(FindRedirectLoop(revisit, FR_Ok));
    // The bound reached along a chain that never returns.
    std::vector<THopRecord> straight = {Hop("http://h/1", "http://h/2"), Hop("http://h/2", "http://h/3")};
    straight.back().Redirect.Error = LP_Bound;
    EXPECT_FALSE(FindRedirectLoop(straight, FR_TooManyRedirects));
}

TEST(HopJson, TextsAreUtf8OrLatin1) {
    struct TCase {
        std::string in;
        std::string out;
    };
    const TCase cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},            // valid UTF-8 stays
        {"caf\xe9", "caf\xc3\xa9"},                // Latin-1 e acute
        {"\xc3\xa9\xff", "\xc3\x83\xc2\xa9\xc3\xbf"},  // one bad byte: the whole text is Latin-1
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},          // an overlong form is no UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // nor is a surrogate
        {"\xe2\x82", "\xc3\xa2\xc2\x82"},          // nor a cut sequence
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(JsonText(c.in), c.out);
        EXPECT_TRUE(IsValidUtf8(JsonText(c.in)));
    }
}

TEST(HopJson, TheDocumentParsesBackWithEveryField) {
    THopReport report;
    report.Command = "headers1";
    report.Url = "http://h/a";
    report.Outcome = FR_TooManyRedirects;
    report.FinalUrl = "http://h/b";
    report.Report = {"-----", "Headers ", "X-Odd: \xe9\x1b[2J", ""};
    THopRecord hop = Hop("http://h/a", "http://h/b");
    hop.RequestHead = "GET /a HTTP/1.0\r\nHost: h\r\n";
    hop.RequestSent = true;
    hop.Status = 302;
    hop.Reason = "Found";
    hop.ResponseHead = "HTTP/1.1 302 Found\r\nLocation: http://h/b\r\nX-Bin: \xff\xfe\r\n\r\n";
    hop.RemoteAddress = "127.0.0.1";
    hop.RemotePort = 8080;
    hop.TimingsMs.Connect = 0.25;
    hop.TimingsMs.Total = 1.5;
    hop.Tls = TTlsFacts{"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=h", "CN=ca", "2030-01-01T00:00:00Z", true};
    hop.BodyBytes = 12;
    THopRecord failed;
    failed.Url = "http://h/b";
    failed.RequestHead = "GET /b HTTP/1.0\r\n";
    failed.Error.Code = SE_ConnectionRefused;
    failed.Error.Text = "Connection refused";
    failed.Redirect.Error = LP_None;
    report.Hops = {hop, failed};
    report.Loop = TRedirectLoop{1, 0, {"http://h/a", "http://h/b"}};

    const std::string text = HopReportJson(report);
    ASSERT_EQ(text.back(), '\n');
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);  // throws on invalid JSON or UTF-8
    EXPECT_EQ(doc["command"], "headers1");
    EXPECT_EQ(doc["outcome"], 4);
    EXPECT_EQ(doc["outcome_text"], "too-many-redirects");
    EXPECT_EQ(doc["report"][2], "X-Odd: \xc3\xa9\x1b[2J");
    ASSERT_EQ(doc["hops"].size(), 2u);
    const nlohmann::ordered_json& h = doc["hops"][0];
    const std::vector<std::string> keys = {"url",    "request", "status",     "reason", "headers",  "location",
                                           "target", "location_error", "remote", "proxy", "reused", "timings_ms",
                                           "tls",    "body_bytes", "error"};
    std::vector<std::string> got;
    for (auto it = h.begin(); it != h.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
    EXPECT_EQ(h["status"], 302);
    EXPECT_EQ(h["headers"][1], "X-Bin: \xc3\xbf\xc3\xbe");
    EXPECT_EQ(h["remote"]["port"], 8080);
    EXPECT_TRUE(h["proxy"].is_null());
    EXPECT_EQ(h["timings_ms"]["connect"], 0.25);
    EXPECT_TRUE(h["timings_ms"]["tls"].is_null());
    EXPECT_EQ(h["tls"]["not_after"], "2030-01-01T00:00:00Z");
    EXPECT_EQ(h["tls"]["verified"], true);
    const nlohmann::ordered_json& f = doc["hops"][1];
    EXPECT_TRUE(f["status"].is_null());
    EXPECT_TRUE(f["remote"].is_null());
    EXPECT_EQ(f["error"]["code"], static_cast<int>(SE_ConnectionRefused));
    EXPECT_EQ(doc["loop"]["from"], 1);
    EXPECT_EQ(doc["loop"]["urls"][1], "http://h/b");
}

TEST(HopTrace, ControlBytesAreEscapedAndCredentialsMasked) {
    struct TCase {
        std::string in;
        std::string out;
    };
    const TCase escapes[] = {
        {"X: a\x1b]0;owned\x07", "X: a\\x1b]0;owned\\x07"},
        {"tab\tstays", "tab\tstays"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},   // UTF-8 passes
        {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},  // a C1 control in UTF-8 form does not
        {"latin\xe9", "latin\\xe9"},
        {"cr\rlf\n", "cr\\x0dlf\\x0a"},
    };
    for (const TCase& c : escapes) EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.in;
    const TCase masks[] = {
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
        {"proxy-authorization:Basic dXNlcjpwYXNz", "proxy-authorization: Basic ***"},
        {"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
        {"Authorization: sekrit", "Authorization: ***"},  // one word is all secret
        {"X-Authorization: Basic abc", "X-Authorization: Basic abc"},
        {"Cookie: a=b", "Cookie: a=b"},
    };
    for (const TCase& c : masks) {
        TLineList head;
        head.Add(c.in);
        EXPECT_EQ(MaskedHeadText(head), std::string(c.out) + "\r\n") << c.in;
    }
}

TEST(HopTrace, UrlPasswordsAreMasked) {
    const std::pair<std::string, std::string> urls[] = {
        {"http://user:secret@h/p", "http://user:***@h/p"},
        {"http://user@h/p", "http://user@h/p"},
        {"http://h/p?a=b@c:d", "http://h/p?a=b@c:d"},  // an @ past the authority is no user part
        {"https://u:p:q@h:8443/", "https://u:***@h:8443/"},
        {"/relative", "/relative"},
    };
    for (const auto& [in, out] : urls) EXPECT_EQ(UrlWithoutPassword(in), out) << in;

    THopRecord hop;
    hop.Url = "http://user:secret@h/a";
    hop.Redirect.Location = "http://user:secret@h/b";
    hop.Redirect.Target = "http://user:secret@h/b";
    TRedirectLoop loop;
    loop.From = 1;
    loop.To = 0;
    loop.Urls = {hop.Url, "http://user:secret@h/b"};
    std::vector<std::string> lines = HopTraceLines(hop, 0);
    lines.push_back(LoopTraceLine(loop));
    for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(RequestOptions, HeaderOptionsParse) {
    struct TCase {
        std::string text;
        bool ok;
        std::string name;
        std::string value;
        bool remove;
    };
    const TCase cases[] = {
        {"X-Test: one two ", true, "X-Test", "one two", false},
        {"X-Test:value", true, "X-Test", "value", false},
        {"X-Test:", true, "X-Test", "", true},
        {"X-Test:   ", true, "X-Test", "", true},
        {"X-Tab: a\tb", true, "X-Tab", "a\tb", false},
        {"NoColon", false, "", "", false},
        {": value", false, "", "", false},
        {"Bad Name: v", false, "", "", false},
        {"X: a\r\nInjected: 1", false, "", "", false},
        {"X: \x1b[2J", false, "", "", false},
        {"X\x01: v", false, "", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        THeaderEdit edit;
        std::string why;
        ASSERT_EQ(ParseHeaderEdit(c.text, edit, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(edit.Name, c.name);
        EXPECT_EQ(edit.Value, c.value);
        EXPECT_EQ(edit.Remove, c.remove);
    }
}

TEST(RequestOptions, EditsReplaceAddAndRemoveAndSpareOtherHosts) {
    const auto head = [] {
        TLineList lines;
        for (const char* l : {"GET / HTTP/1.0", "Host: h", "Cookie: own=1", "Authorization: Basic b3du",
                              "User-Agent: FetchWrap1", "Content-Length: 0"})
            lines.Add(l);
        return lines;
    };
    const std::vector<THeaderEdit> edits = {{"user-agent", "mine", false},
                                            {"Content-Length", "", true},
                                            {"X-New", "1", false},
                                            {"Cookie", "custom=2", false},
                                            {"Authorization", "Basic Y3VzdG9t", false}};
    TLineList same = head();
    ApplyHeaderEdits(same, edits, false);
    EXPECT_EQ(same.Text(),
              "GET / HTTP/1.0\r\nHost: h\r\nCookie: custom=2\r\nAuthorization: Basic Y3VzdG9t\r\nuser-agent: mine\r\n"
              "X-New: 1\r\n");
    TLineList other = head();
    ApplyHeaderEdits(other, edits, true);
    EXPECT_EQ(other.Text(),
              "GET / HTTP/1.0\r\nHost: h\r\nCookie: own=1\r\nAuthorization: Basic b3du\r\nuser-agent: mine\r\n"
              "X-New: 1\r\n");
    // A second line of a replaced name goes; an added line stays before the head's empty line.
    TLineList twice;
    for (const char* l : {"GET / HTTP/1.0", "X-A: 1", "X-A: 2", ""}) twice.Add(l);
    ApplyHeaderEdits(twice, {{"X-A", "3", false}, {"X-B", "4", false}}, false);
    EXPECT_EQ(twice.Text(), "GET / HTTP/1.0\r\nX-A: 3\r\nX-B: 4\r\n\r\n");
}

// The recorder on the routines against scripted peers.
class HopRecorderTest : public ::testing::Test {
protected:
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
    recorder.OnHopDone = [&done](const THopRecord&, int Index) { done.push_back(Index); };
    TFetchOptions options = shortClients_.Options();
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
    EXPECT_EQ(first.RequestLines(), (std::vector<std::string>{"GET /start HTTP/1.0", "Host: 127.0.0.1:" + peer.PortText(),
                                                       "User-Agent: FetchWrap1", "Content-Length: 0"}));
    EXPECT_EQ(first.Status, 301);
    EXPECT_EQ(first.Reason, "Moved");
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
    EXPECT_EQ(second.HeaderLines()[0], "X-Esc: a\x1b[31m\xe9");
    EXPECT_FALSE(second.Redirect.Location);
    EXPECT_EQ(second.BodyBytes, 4);
    const THopTimings& t = second.TimingsMs;
    for (const auto* step : {&t.Lookup, &t.Connect, &t.Sent, &t.FirstByte, &t.Head, &t.Body, &t.Total}) {
        ASSERT_TRUE(step->has_value());
        EXPECT_GT(**step, 0.0);
    }
    EXPECT_FALSE(t.Tls);
    // The head came in pieces 5 ms apart, the body 30 ms after it.
    EXPECT_GE(*t.Head, 5.0);
    EXPECT_GE(*t.Body, 25.0);
    EXPECT_LE(*t.Lookup + *t.Connect + *t.Sent + *t.FirstByte + *t.Head + *t.Body, *t.Total);

    // The trace escapes what the server sent.
    const std::vector<std::string> trace = HopTraceLines(second, 1);
    bool seen = false;
    for (const std::string& line : trace) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        seen = seen || line == "< X-Esc: a\\x1b[31m\\xe9";
    }
    EXPECT_TRUE(seen);
}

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

TEST_F(HopRecorderTest, AFailedExchangeKeepsItsErrorAndNoStatus) {
    TLoopbackPeer peer;
    // A server that closes without answering, then nothing listening at all.
    peer.Accept().ReadUntil("\r\n\r\n").Send(Answer("302 Found", {"Location: http://127.0.0.1:1/"}, "")).Close();
    peer.Start();
    THopRecorder recorder;
    TFetchOptions options = shortClients_.Options();
    options.Observers.push_back(&recorder);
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
    EXPECT_EQ(failed.RequestLines().front(), "GET / HTTP/1.0");
    EXPECT_TRUE(failed.TimingsMs.Connect.has_value());
    EXPECT_FALSE(failed.TimingsMs.Sent.has_value());
    EXPECT_FALSE(failed.TimingsMs.FirstByte.has_value());
    // The client's own handlers are back after each hop.
    EXPECT_FALSE(client->OnStep);

    // A name that does not resolve: a lookup, but no connect.
    THopRecorder lookupOnly;
    options.Observers = {&lookupOnly};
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
        EXPECT_EQ(first.Target, "http://127.0.0.1:" + peer.PortText() + "/there");
        EXPECT_EQ(first.Error, c.error);
        // The record of the chain says the same of its last hop.
        EXPECT_EQ(info.LocationProblem, c.hops == 1 ? c.error : LP_None);
    }
}

// A target of another scheme ends the chain without a location; the record, the fetch's own
// record and the JSON document give one reason for it.
TEST_F(HopRecorderTest, ATargetOfAnotherSchemeIsRecordedAsTheReason) {
    for (const std::string location : {"ftp://127.0.0.1/x", "Mailto:a@b"}) {
        SCOPED_TRACE(location);
        TLoopbackPeer peer;
        ServeAnswers(peer, {Answer("302 Found", {"Location: " + location}, "")});
        THopRecorder recorder;
        TFetchOptions options = shortClients_.Options();
        options.Observers.push_back(&recorder);
        TFetchInfo info;
        FetchWithRedirects("http://127.0.0.1:" + peer.PortText() + "/", false, info, options);
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(info.Outcome, FR_NoLocation);
        EXPECT_EQ(info.LocationProblem, LP_Scheme);
        ASSERT_EQ(recorder.Hops().size(), 1u);
        const TRedirectDecision& decision = recorder.Hops()[0].Redirect;
        EXPECT_EQ(decision.Error, LP_Scheme);
        EXPECT_FALSE(decision.Followed());
        THopReport report;
        report.Outcome = info.Outcome;
        report.Hops = recorder.Hops();
        const nlohmann::json doc = nlohmann::json::parse(HopReportJson(report));
        EXPECT_EQ(doc["outcome_text"], "no-location");
        EXPECT_EQ(doc["hops"][0]["location"], location);
        EXPECT_EQ(doc["hops"][0]["target"], location);
        EXPECT_EQ(doc["hops"][0]["location_error"], "scheme");
        const std::vector<std::string> trace = HopTraceLines(recorder.Hops()[0], 0);
        EXPECT_NE(std::find(trace.begin(), trace.end(),
                            "* Not following '" + location + "': its scheme is not http or https"),
                  trace.end());
    }
}

// A Location with control bytes inside is no usable location: the records name the reason
// "control-bytes", and nothing of it goes out again.
TEST_F(HopRecorderTest, ALocationWithControlBytesIsRecordedAsTheReason) {
    using namespace std::string_literals;
    for (const std::string& location : {"/a\x01" "b"s, "/a\0b"s, "/a\tb"s, "/a\x7f"s}) {
        SCOPED_TRACE(location);
        TLoopbackPeer peer;
        ServeAnswers(peer, {Answer("302 Found", {"Location: " + location}, "")});
        THopRecorder recorder;
        TFetchOptions options = shortClients_.Options();
        options.Observers.push_back(&recorder);
        TFetchInfo info;
        FetchWithRedirects("http://127.0.0.1:" + peer.PortText() + "/", false, info, options);
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(peer.Connections(), 1);
        EXPECT_EQ(info.Outcome, FR_NoLocation);
        EXPECT_EQ(info.LocationProblem, LP_ControlBytes);
        ASSERT_EQ(recorder.Hops().size(), 1u);
        EXPECT_EQ(recorder.Hops()[0].Redirect.Error, LP_ControlBytes);
        EXPECT_FALSE(recorder.Hops()[0].Redirect.Followed());
        THopReport report;
        report.Outcome = info.Outcome;
        report.Hops = recorder.Hops();
        const nlohmann::json doc = nlohmann::json::parse(HopReportJson(report));
        EXPECT_EQ(doc["hops"][0]["location_error"], "control-bytes");
    }
}

}  // namespace
}  // namespace hopcheck
