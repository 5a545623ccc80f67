// SPDX-License-Identifier: MIT
// HTTP/2 against real servers on loopback: Debian's nginx with http2 on (TLS with ALPN, and
// cleartext for prior knowledge) beside listeners without it, and nghttpd; the client's
// protocol choice, and the twin's three commands over h2 checked line by line.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/httpclient.h"
#include "tests/app/cli_run.h"
#include "tests/support/loopback_peer.h"
#include "tests/tls/tls_support.h"

// Checks HTTP/2 from two sides: THTTPSend is driven directly, and the command line is run through
// RunCliWith with its output compared. The suite starts one nginx that its tests share, and they
// only read from it; the last test also spawns nghttpd on the same document folder, which is where
// environ is needed. The /proto location echoes what the server heard, so a test can hold the
// client's account of the protocol against the server's. URLs are built inside the tests because
// the ports are settled only after nginx has started.
extern char** environ;

namespace hopcheck {
namespace {

using test::RunCliWith;
using test::TestCerts;
using test::TRun;

// The array also holds the closing zero, so sizeof kIndex - 1 gives the 14 bytes that the
// content-length line expects.
const char kIndex[] = "hello over h2\n";

// nginx on four ports: 0 TLS with http2, 1 cleartext http2 (prior knowledge only), 2 TLS
// without http2, 3 cleartext HTTP/1.x. Each answers /proto with the protocol it heard and
// the cookie it got, /r with a 301 to /index.html, /c with a 302 to /proto setting a cookie.
std::unique_ptr<test::TNginxServer> MakeHttp2Nginx() {
    const test::TTestCerts& c = TestCerts();
    const std::string tls = "    ssl_certificate " + c.ServerCert + ";\n    ssl_certificate_key " + c.ServerKey + ";\n";
    // The doubled backslash leaves \n in the config for nginx to turn into a line end. Since /c
    // redirects to /proto, the body at the end of that chain shows whether the cookie was carried
    // along.
    const std::string locations =
        "    root @ROOT@;\n"
        "    location = /proto { return 200 \"proto=$server_protocol cookie=$http_cookie\\n\"; }\n"
        "    location = /r { return 301 /index.html; }\n"
        "    location = /c { add_header Set-Cookie \"sid=7\"; return 302 /proto; }\n";
    // The tests address these servers by port index, so a change in which block gets which @PORTn@
    // has to be followed in every Url() call.
    const std::string blocks = "  server {\n    listen 127.0.0.1:@PORT0@ ssl http2;\n    server_name localhost;\n" + tls +
                               locations + "  }\n  server {\n    listen 127.0.0.1:@PORT1@ http2;\n" + locations +
                               "  }\n  server {\n    listen 127.0.0.1:@PORT2@ ssl;\n" + tls + locations +
                               "  }\n  server {\n    listen 127.0.0.1:@PORT3@;\n" + locations + "  }\n";
    return std::make_unique<test::TNginxServer>(blocks, 4);
}

class Http2Servers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(TestCerts().Error, "");
        // The static pointer takes over ownership here, and TearDownTestSuite deletes it, which
        // stops nginx at the end of the suite rather than at program exit.
        nginx_ = MakeHttp2Nginx().release();
        nginx_->WriteFile("index.html", kIndex);
        // 3 << 20 is 3,145,728 bytes, far beyond HTTP/2's default flow-control window of 65,535
        // bytes and beyond the 1000-byte limit set in a later test.
        nginx_->WriteSizedFile("big.bin", 3 << 20);
        // The result is kept rather than asserted, so SetUp can fail each test with nginx's own
        // error text.
        started_ = nginx_->Start();
    }
    static void TearDownTestSuite() {
        delete nginx_;
        nginx_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << nginx_->Error(); }

    // Port is the index of a server block (0 to 3), not a port number.
    static std::string Url(const std::string& Scheme, int Port, const std::string& Path) {
        return Scheme + "://localhost:" + std::to_string(nginx_->Port(Port)) + Path;
    }
    static TRun Cli(std::vector<std::string> Args) {
        Args.insert(Args.begin(), {"--cacert", TestCerts().CaFile});
        return RunCliWith(Args, {}, nullptr, 30);
    }

    static test::TNginxServer* nginx_;
    static bool started_;
};
test::TNginxServer* Http2Servers::nginx_ = nullptr;
bool Http2Servers::started_ = false;

TEST_F(Http2Servers, TheClientSpeaksHttp2WhereTheServerTakesItAndHttp11Elsewhere) {
    struct Case {
        const char* name;
        std::string url;
        std::string protocol;
        bool priorKnowledge;
        // spoken and alpn are the client's view, heard is nginx's $server_protocol. They are
        // written differently: "2" on one side is "HTTP/2.0" on the other.
        std::string spoken, alpn, heard;
    };
    const std::vector<Case> cases = {
        {"TLS, h2 chosen by ALPN", Url("https", 0, "/proto"), "2", false, "2", "h2", "HTTP/2.0"},
        {"TLS, a server without h2 chooses http/1.1", Url("https", 2, "/proto"), "2", false, "1.1", "http/1.1",
         "HTTP/1.1"},
        {"cleartext with prior knowledge", Url("http", 1, "/proto"), "2", true, "2", "", "HTTP/2.0"},
        {"cleartext without prior knowledge: HTTP/1.1", Url("http", 3, "/proto"), "2", false, "1.1", "", "HTTP/1.1"},
        {"prior knowledge leaves https to ALPN", Url("https", 2, "/proto"), "2", true, "1.1", "http/1.1", "HTTP/1.1"},
        {"1.1 offers nothing by ALPN", Url("https", 0, "/proto"), "1.1", false, "1.1", "", "HTTP/1.1"},
        {"1.0 as ever", Url("https", 0, "/proto"), "1.0", false, "1.0", "", "HTTP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so no open connection brings along the protocol agreed in
        // the case before.
        THTTPSend http;
        http.Sock().SSLCertCAFile = TestCerts().CaFile;
        http.Protocol = c.protocol;
        http.Http2PriorKnowledge = c.priorKnowledge;
        ASSERT_TRUE(http.PerformRequest("GET", c.url)) << http.Sock().LastErrorText() << " " << http.FailureReason();
        EXPECT_EQ(http.ResultCode(), 200);
        EXPECT_EQ(http.ProtocolSpoken(), c.spoken);
        EXPECT_EQ(http.AlpnSelected(), c.alpn);
        EXPECT_EQ(http.Document().Text(), "proto=" + c.heard + " cookie=\n");
        // HTTP/2 has no reason phrase, so its line ends at the code. The HTTP/1.0 case expects
        // "HTTP/1.1 200 OK" as well, because nginx puts its own version in the status line
        // whatever the request said.
        EXPECT_EQ(http.Headers()[0], c.spoken == "2" ? "HTTP/2 200" : "HTTP/1.1 200 OK");
        // Falling back to HTTP/1.1 must leave the setting as asked, or a client used again would
        // no longer offer h2 to the next server.
        EXPECT_EQ(http.Protocol, c.protocol);
    }
}

TEST_F(Http2Servers, OneConnectionServesTheHopsOfAClientAndBodiesComeWhole) {
    THTTPSend http;
    http.Sock().SSLCertCAFile = TestCerts().CaFile;
    http.Protocol = "2";
    int connects = 0;
    // The hook is set before the first request so that the first connect is counted too.
    http.Sock().OnStatus = [&](TBlockSocket*, THookSocketReason Reason, const std::string&) {
        if (Reason == SR_Connected) ++connects;
    };
    for (const std::string path : {"/index.html", "/big.bin", "/r", "/index.html"}) {
        SCOPED_TRACE(path);
        // Clears the request between the rounds but must leave the connection open, which the
        // count of one connect below relies on.
        http.ResetRequest();
        ASSERT_TRUE(http.PerformRequest("GET", Url("https", 0, path))) << http.FailureReason();
        EXPECT_EQ(http.ProtocolSpoken(), "2");
    }
    EXPECT_EQ(connects, 1);
    // And a body as large as the file, byte for byte.
    http.ResetRequest();
    ASSERT_TRUE(http.PerformRequest("GET", Url("https", 0, "/big.bin")));
    EXPECT_EQ(http.Document().Size(), 3 << 20);
    // The length alone would not show pieces that were damaged on the way, so the text is compared
    // with the file on disk.
    EXPECT_EQ(http.Document().Text(), test::ReadFile(nginx_->Root() + "/big.bin"));
}

// Each expected line is compared whole, or by its start where it ends with "*" (the date
// and the server's version change).
void ExpectLines(const std::string& Text, const std::vector<std::string>& Expected) {
    // Splits at line feeds and drops a carriage return before them, so both kinds of line end
    // compare equal. Text after the last line feed is not looked at.
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = Text.find('\n'); at != std::string::npos; at = Text.find('\n', from)) {
        std::string line = Text.substr(from, at - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = at + 1;
    }
    // The count has to agree before Expected is indexed in the loop. A failure leaves only this
    // function, and the calling test goes on with its next command.
    ASSERT_EQ(lines.size(), Expected.size()) << Text;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& want = Expected[i];
        // rfind with position 0 can match only at the start, so "server: nginx*" accepts whatever
        // version follows. Empty lines are expected too, hence the check before back().
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(lines[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << "line " << i << ": " << lines[i];
        else
            EXPECT_EQ(lines[i], want) << "line " << i;
    }
}

TEST_F(Http2Servers, TheThreeCommandsReportAnHttp2ChainLineByLine) {
    const std::string sep(37, '-');
    const std::string typed = Url("https", 0, "/r");
    const std::string reached = Url("https", 0, "/index.html");
    // Only the final answer's headers are expected, not those of the 301 before it. Names are in
    // lower case, as HTTP/2 sends them, and the order counts. The two empty strings are blank
    // lines in the output.
    const std::vector<std::string> head = {
        "HTTP/2 200", "server: nginx*", "date: *", "content-type: text/html",
        "content-length: " + std::to_string(sizeof kIndex - 1), "last-modified: *", "etag: *",
        "accept-ranges: bytes", "", ""};
    // The space after "Headers" belongs to the output, and the line is compared whole.
    std::vector<std::string> headers1 = {sep, "Headers "};
    headers1.insert(headers1.end(), head.begin(), head.end());
    headers1.insert(headers1.end(), {"Ultimate URL: " + reached, "(Original URL: " + typed + ")", sep});
    std::vector<std::string> headers2 = {sep, "Good, the DOMAIN IS ACTIVE (still could be 404, 200, 301 though)", "",
                                         "Headers "};
    headers2.insert(headers2.end(), head.begin(), head.end());
    headers2.insert(headers2.end(), {"Ultimate URL: " + reached, "(Original URL: " + typed + ")", sep});
    // The page ends with a line feed of its own, which is why an empty line comes before the
    // closing separator.
    const std::vector<std::string> html = {sep, "hello over h2", "", sep};
    for (const auto& [command, lines] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"headers1", headers1}, {"headers2", headers2},
                                                                       {"html", html}}) {
        SCOPED_TRACE(command);
        const TRun run = Cli({"--http2", command, typed});
        EXPECT_EQ(run.status, 0) << run.err;
        ExpectLines(run.out, lines);
    }
}

TEST_F(Http2Servers, TheJsonAndTheTraceTellTheProtocolOfEachHop) {
    // The JSON goes to standard output and the -v trace to standard error, so one run serves both
    // checks.
    const TRun run = Cli({"--http2", "-v", "--format", "json", "headers2", Url("https", 0, "/c")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["hops"].size(), 2u);
    for (const auto& hop : doc["hops"]) {
        EXPECT_EQ(hop["protocol"], "HTTP/2");
        EXPECT_EQ(hop["alpn"], "h2");
    }
    EXPECT_EQ(doc["hops"][0]["status"], 302);
    // The reason is present but empty, since HTTP/2 does not transmit one.
    EXPECT_EQ(doc["hops"][0]["reason"], "");
    EXPECT_EQ(doc["hops"][0]["reused"], false);
    // The redirect stays on the same origin, so the second hop must travel on the first hop's
    // connection.
    EXPECT_EQ(doc["hops"][1]["reused"], true);
    EXPECT_EQ(doc["hops"][0]["request"][0], "GET /c HTTP/2");
    EXPECT_EQ(doc["hops"][1]["request"][2], "cookie: sid=7");
    EXPECT_EQ(doc["hops"][0]["headers"].back(), "set-cookie: sid=7");
    for (const char* line : {"* ALPN: server accepted h2\n", "* using HTTP/2\n", "> GET /c HTTP/2\n", "< HTTP/2 302\n",
                             "* Re-using existing connection with host localhost"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line;

    // The same without --http2: no ALPN, no protocol of its own in the trace.
    const TRun plain = Cli({"-v", "--format", "json", "headers2", Url("https", 0, "/c")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto plainDoc = nlohmann::json::parse(plain.out);
    EXPECT_EQ(plainDoc["hops"][0]["protocol"], "HTTP/1.0");
    // Without an ALPN offer the field is null, unlike AlpnSelected() in the client, which gives an
    // empty string.
    EXPECT_TRUE(plainDoc["hops"][0]["alpn"].is_null());
    EXPECT_EQ(plain.err.find("ALPN"), std::string::npos);
}

TEST_F(Http2Servers, CookiesLimitsAndPriorKnowledgeThroughTheTwin) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;  // a text the output holds
        std::string err;  // a text standard error holds
    };
    const std::vector<Case> cases = {
        // html takes a fresh client per hop, as over HTTP/1.x: no cookie carries over.
        {"html over h2", {"--http2", "html", Url("https", 0, "/c")}, 0, "proto=HTTP/2.0 cookie=\n", ""},
        {"prior knowledge on cleartext", {"--http2-prior-knowledge", "html", Url("http", 1, "/c")}, 0,
         "proto=HTTP/2.0 cookie=\n", ""},
        {"headers2 keeps its cookies over h2", {"--http2-prior-knowledge", "-v", "headers2", Url("http", 1, "/c")},
         0, "HTTP/2 200", "> cookie: sid=7"},
        {"--http2 over cleartext speaks HTTP/1.1", {"--http2", "html", Url("http", 3, "/proto")}, 0,
         "proto=HTTP/1.1 cookie=\n", ""},
        {"the last protocol option counts", {"--http2", "--http1.1", "html", Url("https", 0, "/proto")}, 0,
         "proto=HTTP/1.1", ""},
        {"a body over the size", {"--http2", "--max-filesize", "1000", "html", Url("https", 0, "/big.bin")}, 1, "",
         "error 10040: Message too long (maximum file size exceeded)"},
    };
    // A search for an empty text succeeds at position 0, so a case that leaves out or err empty
    // makes no demand on that stream.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Cli(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

// The columns of check's lines that do not depend on time: all but the milliseconds.
std::vector<std::string> StableColumns(const std::string& Out) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = Out.find('\n'); at != std::string::npos; at = Out.find('\n', from)) {
        std::string line = Out.substr(from, at - from), kept;
        from = at + 1;
        int column = 0;
        size_t start = 0;
        // The loop has no end condition because the last column has no tab behind it: it is added
        // first, and then the break ends the line.
        for (size_t tab = line.find('\t');; tab = line.find('\t', start)) {
            // Columns count from 0, so 6 is the seventh, the milliseconds. Every kept column gets
            // a bar after it: with the time dropped and two empty columns at the end, a line
            // closes with "|||".
            if (column != 6) kept += line.substr(start, tab == std::string::npos ? std::string::npos : tab - start) + "|";
            if (tab == std::string::npos) break;
            start = tab + 1;
            ++column;
        }
        lines.push_back(kept);
    }
    return lines;
}

TEST_F(Http2Servers, CheckOverHttp2ReportsWhatHttp11Reports) {
    std::string list;
    // Every fourth URL goes to the server without h2 and every odd one is redirected: i = 0 and 2
    // ask port 0 for the page, 1 asks port 0 for /r, 3 asks port 2 for /r. That makes 20 redirects
    // in 40 URLs.
    for (int i = 0; i < 40; ++i) list += Url("https", i % 4 == 3 ? 2 : 0, i % 2 ? "/r" : "/index.html") + "\n";
    list += Url("https", 0, "/missing") + "\nnot a url\n";
    // Both runs get the same list and the same eight jobs, so the protocol option is the only
    // difference between them.
    const auto run = [&](const std::string& Protocol) {
        return RunCliWith({"--cacert", TestCerts().CaFile, Protocol, "check", "-j", "8"}, {}, &list, 30);
    };
    const TRun h2 = run("--http2");
    const TRun h11 = run("--http1.1");
    EXPECT_EQ(h2.status, 1);  // the line that is no URL
    EXPECT_EQ(h11.status, 1);
    const std::vector<std::string> lines = StableColumns(h2.out);
    ASSERT_EQ(lines.size(), 42u) << h2.out;
    EXPECT_EQ(lines, StableColumns(h11.out));
    EXPECT_EQ(lines[1], Url("https", 0, "/r") + "|0|ok|200|1|" + Url("https", 0, "/index.html") + "|||");
    // A 404 is still "ok" here, because the server answered; only the line that is no URL makes
    // the exit status 1.
    EXPECT_EQ(lines[40].substr(lines[40].find('|')), "|0|ok|404|0|" + Url("https", 0, "/missing") + "|||");

    // Every hop on the shared connection names it: its peer, its TLS, HTTP/2 by ALPN; the
    // origin without h2 spoke HTTP/1.1.
    const TRun json = RunCliWith({"--cacert", TestCerts().CaFile, "--http2", "--format", "json", "check", "-j", "8"}, {},
                                 &list, 30);
    size_t from = 0, hops = 0;
    for (size_t at = json.out.find('\n'); at != std::string::npos; at = json.out.find('\n', from)) {
        const auto doc = nlohmann::json::parse(json.out.substr(from, at - from));
        from = at + 1;
        for (const auto& hop : doc["hops"]) {
            ++hops;
            // The port tells which server a hop went to, so the expected protocol follows from the
            // hop's URL: anything not on port index 2 must be HTTP/2.
            const bool h2 = hop["url"].get<std::string>().find(":" + std::to_string(nginx_->Port(2))) == std::string::npos;
            EXPECT_EQ(hop["protocol"], h2 ? "HTTP/2" : "HTTP/1.1") << hop["url"];
            EXPECT_EQ(hop["alpn"], h2 ? "h2" : "http/1.1") << hop["url"];
            EXPECT_EQ(hop["remote"]["address"], "127.0.0.1") << hop["url"];
            EXPECT_EQ(hop["tls"]["verified"], true) << hop["url"];
        }
    }
    EXPECT_EQ(hops, 61u);  // 40 URLs, 20 of them redirected once, and the missing page
}

// nghttpd on a free loopback port, serving Root; with TLS from the test certificates, or
// cleartext (prior knowledge only). Stopped on destruction.
class TNghttpd {
public:
    TNghttpd(const std::string& Root, bool Tls) : port_(test::FreeLoopbackPort()) {
        std::vector<std::string> args = {"nghttpd", "-a", "127.0.0.1", "-d", Root};
        if (!Tls) args.push_back("--no-tls");
        // The port comes after the options, and for TLS the key and then the certificate follow
        // it, in the order nghttpd takes them.
        args.push_back(std::to_string(port_));
        if (Tls) args.insert(args.end(), {TestCerts().ServerKey, TestCerts().ServerCert});
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here until the
        // spawn has returned.
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // The pid is not to be relied on after a failed spawn, so it is set back to -1, which both
        // Up() and the destructor read as no server.
        if (posix_spawnp(&pid_, "nghttpd", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // Waits up to 100 times 50 ms, about five seconds, for the port to accept. Running out of
        // tries is not reported here; Up() tells the test.
        for (int i = 0; pid_ > 0 && i < 100 && !test::LoopbackPortAccepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TNghttpd() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool Up() const { return pid_ > 0 && test::LoopbackPortAccepts(port_); }
    uint16_t Port() const { return port_; }

private:
    uint16_t port_;
    pid_t pid_ = -1;
};

TEST_F(Http2Servers, NghttpdOverTlsAndCleartext) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "cleartext");
        TNghttpd server(nginx_->Root(), tls);
        ASSERT_TRUE(server.Up());
        THTTPSend http;
        http.Sock().SSLCertCAFile = TestCerts().CaFile;
        http.Protocol = "2";
        // Cleartext has no ALPN to agree on h2, so the client has to be told beforehand.
        http.Http2PriorKnowledge = !tls;
        const std::string url =
            std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(server.Port()) + "/index.html";
        ASSERT_TRUE(http.PerformRequest("GET", url)) << http.FailureReason();
        EXPECT_EQ(http.ProtocolSpoken(), "2");
        EXPECT_EQ(http.AlpnSelected(), tls ? "h2" : "");
        EXPECT_EQ(http.Headers()[0], "HTTP/2 200");
        EXPECT_EQ(http.Document().Text(), kIndex);
        http.ResetRequest();
        // Cuts the URL at its last slash and asks for a name that is not in the folder. The
        // request still counts as performed, because a 404 is a complete answer.
        ASSERT_TRUE(http.PerformRequest("GET", url.substr(0, url.rfind('/')) + "/missing"));
        EXPECT_EQ(http.ResultCode(), 404);
    }
}

}  // namespace
}  // namespace hopcheck
