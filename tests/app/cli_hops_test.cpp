// SPDX-License-Identifier: MIT
// The twin's view of every hop, end to end against nginx on loopback: the JSON document (read
// back by a JSON parser), the verbose trace, named loops, the redirects the commands leave, the
// request options and the option parsing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/app/cli_run.h"
#include "tests/support/loopback_peer.h"
#include "tests/app/test_certificates.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

using nlohmann::json;
using test::MaskDates;
using test::RunCli;
using test::TNginxServer;
using test::TRun;

// Lines of Text, each without its LF.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = Text.find('\n'); at != std::string::npos; at = Text.find('\n', from)) {
        out.push_back(Text.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

bool HasLine(const std::vector<std::string>& Lines, const std::string& Line) {
    for (const std::string& l : Lines)
        if (l == Line) return true;
    return false;
}

// The openssl notAfter of File as ISO 8601 UTC.
std::string NotAfter(const std::string& File) {
    const std::string command = "date -u -d \"$(openssl x509 -enddate -noout -in '" + File +
                                "' | cut -d= -f2)\" +%Y-%m-%dT%H:%M:%SZ";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "";
    char buffer[64] = {};
    const bool ok = std::fgets(buffer, sizeof buffer, p) != nullptr;
    ::pclose(p);
    std::string text = ok ? buffer : "";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class CliHopsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // PORT0: plain http; PORT1: https with the test CA's certificate.
        std::string config = R"(
  server {
    listen 127.0.0.1:@PORT0@;
    server_tokens off;
    keepalive_timeout 30s;
    location = /start { return 301 http://127.0.0.1:@PORT0@/next; }
    location = /next { return 302 https://127.0.0.1:@PORT1@/final; }
    location = /loop-a { return 302 http://127.0.0.1:@PORT0@/loop-b; }
    location = /loop-b { return 302 http://127.0.0.1:@PORT0@/loop-a#again; }
    location = /visit {
      if ($cookie_seen) { return 200 "done\n"; }
      add_header Set-Cookie "seen=1";
      return 302 http://127.0.0.1:@PORT0@/other;
    }
    location = /other { return 302 http://127.0.0.1:@PORT0@/visit; }
    location = /see-other { return 303 http://127.0.0.1:@PORT0@/plain; }
    location = /permanent { return 308 http://127.0.0.1:@PORT0@/plain; }
    location = /plain { default_type text/plain; return 200 "plain\n"; }
    location = /odd {
      add_header X-Esc "a@ESC@[31mred";
      add_header X-Latin "caf@E9@";
      default_type text/plain;
      return 200 "odd\n";
    }
    location = /echo {
      default_type text/plain;
      return 200 "ua=[$http_user_agent] x=[$http_x_test] auth=[$http_authorization] cookie=[$http_cookie] cl=[$http_content_length] proto=[$server_protocol]\n";
    }
    location = /to-other-host { return 302 http://localhost:@PORT0@/echo; }
    location = /to-same-host { return 302 http://127.0.0.1:@PORT0@/echo; }
    location = /to-tls-twice { return 302 https://localhost:@PORT1@/again; }
  }
  server {
    listen 127.0.0.1:@PORT1@ ssl;
    server_tokens off;
    ssl_certificate @DIR@/srv.pem;
    ssl_certificate_key @DIR@/srv.key;
    location = /final { default_type text/plain; return 200 "final body\n"; }
    location = /again { return 302 https://localhost:@PORT1@/final; }
  }
)";
        for (const auto& [mark, byte] : {std::pair<std::string, char>{"@ESC@", '\x1b'}, {"@E9@", '\xe9'}})
            config.replace(config.find(mark), mark.size(), 1, byte);
        server_ = std::make_unique<TNginxServer>(config, 2);
        ready_ = test::StartWithCertificates(*server_, error_);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(ready_) << error_; }

    static std::string Http(const std::string& Path) {
        return "http://127.0.0.1:" + std::to_string(server_->Port(0)) + Path;
    }
    static std::string Https(const std::string& Path) {
        return "https://127.0.0.1:" + std::to_string(server_->Port(1)) + Path;
    }
    static std::string CaFile() { return server_->Dir() + "/ca.pem"; }

    // The JSON document of a run, parsed; a failed parse fails the test.
    static json Json(const TRun& Run) {
        try {
            return json::parse(Run.out);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << Run.out;
            return json();
        }
    }

    static std::unique_ptr<TNginxServer> server_;
    static bool ready_;
    static std::string error_;
};

std::unique_ptr<TNginxServer> CliHopsTest::server_;
bool CliHopsTest::ready_ = false;
std::string CliHopsTest::error_;

// Each timing is null or a positive duration, and together they stay within the total.
void ExpectTimings(const json& Hop, bool Reused, bool Tls) {
    const json& t = Hop["timings_ms"];
    double sum = 0;
    for (const char* step : {"lookup", "connect", "tls", "sent", "first_byte", "head", "body"}) {
        SCOPED_TRACE(step);
        const bool connecting = std::string(step) == "lookup" || std::string(step) == "connect";
        const bool expected = std::string(step) == "tls" ? Tls && !Reused : connecting ? !Reused : true;
        ASSERT_EQ(!t[step].is_null(), expected) << t.dump();
        if (t[step].is_null()) continue;
        EXPECT_GT(t[step].get<double>(), 0.0);
        sum += t[step].get<double>();
    }
    ASSERT_TRUE(t["total"].is_number());
    EXPECT_LE(sum, t["total"].get<double>() + 1e-9);
}

TEST_F(CliHopsTest, AThreeHopChainInJsonAgreesWithWhatNginxSent) {
    for (const char* command : {"headers1", "headers2"}) {
        SCOPED_TRACE(command);
        const TRun run = RunCli({"--format", "json", "--http1.1", "--cacert", CaFile(), command, Http("/start")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const json doc = Json(run);
        EXPECT_EQ(doc["command"], command);
        EXPECT_EQ(doc["url"], Http("/start"));
        EXPECT_EQ(doc["outcome"], 0);
        EXPECT_EQ(doc["outcome_text"], "ok");
        EXPECT_EQ(doc["final_url"], Https("/final"));
        EXPECT_TRUE(doc["loop"].is_null());
        ASSERT_EQ(doc["hops"].size(), 3u);

        const json& h0 = doc["hops"][0];
        const json& h1 = doc["hops"][1];
        const json& h2 = doc["hops"][2];
        EXPECT_EQ(h0["url"], Http("/start"));
        EXPECT_EQ(h0["request"], json({"GET /start HTTP/1.1", "Host: 127.0.0.1:" + std::to_string(server_->Port(0)),
                                       "User-Agent: FetchWrap1", "Content-Length: 0"}));
        EXPECT_EQ(h0["status"], 301);
        EXPECT_EQ(h0["reason"], "Moved Permanently");
        EXPECT_EQ(h0["location"], Http("/next"));
        EXPECT_EQ(h0["target"], Http("/next"));
        EXPECT_TRUE(h0["location_error"].is_null());
        EXPECT_EQ(h1["status"], 302);
        EXPECT_EQ(h1["target"], Https("/final"));
        EXPECT_EQ(h2["url"], Https("/final"));
        EXPECT_EQ(h2["status"], 200);
        EXPECT_TRUE(h2["location"].is_null());
        EXPECT_EQ(h2["body_bytes"], 11);
        for (const json* hop : {&h0, &h1, &h2}) {
            EXPECT_EQ((*hop)["headers"][0], "Server: nginx");
            // The body is as long as the head announced.
            std::string length;
            for (const json& line : (*hop)["headers"])
                if (line.get<std::string>().rfind("Content-Length: ", 0) == 0) length = line.get<std::string>().substr(16);
            EXPECT_EQ(std::to_string((*hop)["body_bytes"].get<long>()), length);
        }
        // The last hop's head is the one the report shows, line for line.
        std::vector<std::string> reported;
        for (const json& line : doc["report"]) reported.push_back(line);
        size_t status = 0;
        while (status < reported.size() && reported[status] != "HTTP/1.1 200 OK") ++status;
        ASSERT_LT(status + h2["headers"].size() + 1, reported.size());
        for (size_t i = 0; i < h2["headers"].size(); ++i) EXPECT_EQ(reported[status + 1 + i], h2["headers"][i]) << i;
        EXPECT_EQ(reported[status + 1 + h2["headers"].size()], "");
        for (const json* hop : {&h0, &h1, &h2}) {
            EXPECT_EQ((*hop)["remote"]["address"], "127.0.0.1");
            EXPECT_TRUE((*hop)["proxy"].is_null());
            EXPECT_TRUE((*hop)["error"].is_null());
        }
        EXPECT_EQ(h0["remote"]["port"], server_->Port(0));
        EXPECT_EQ(h2["remote"]["port"], server_->Port(1));

        // One client for every hop keeps the connection for the same-host hop; a client per
        // hop never does.
        const bool reuse = std::string(command) == "headers2";
        EXPECT_EQ(h0["reused"], false);
        EXPECT_EQ(h1["reused"], reuse);
        EXPECT_EQ(h2["reused"], false);
        ExpectTimings(h0, false, false);
        ExpectTimings(h1, reuse, false);
        ExpectTimings(h2, false, true);

        EXPECT_TRUE(h0["tls"].is_null());
        const json& tls = h2["tls"];
        ASSERT_TRUE(tls.is_object());
        EXPECT_EQ(tls["version"].get<std::string>().rfind("TLSv1.", 0), 0u) << tls.dump();
        EXPECT_FALSE(tls["cipher"].get<std::string>().empty());
        EXPECT_EQ(tls["subject"], "CN=localhost");
        EXPECT_EQ(tls["issuer"], "CN=hopcheck-test-ca");
        EXPECT_EQ(tls["not_after"], NotAfter(server_->Dir() + "/srv.pem"));
        EXPECT_EQ(tls["verified"], true);
    }
    // Unchecked with -k: the facts are there, the certificate is not verified.
    const TRun insecure = RunCli({"--format", "json", "-k", "headers1", Https("/final")});
    EXPECT_EQ(insecure.status, 0);
    const json doc = Json(insecure);
    EXPECT_EQ(doc["hops"][0]["tls"]["subject"], "CN=localhost");
    EXPECT_EQ(doc["hops"][0]["tls"]["verified"], false);
}

// The hops of one chain look a name up once per port and resume the TLS session of a server
// met before (each HTTP/1.0 exchange has a connection of its own); the hop records and -v
// say so, for either header command.
TEST_F(CliHopsTest, AChainLooksANameUpOnceAndResumesATlsSession) {
    const std::string start = "http://localhost:" + std::to_string(server_->Port(0)) + "/to-tls-twice";
    for (const char* command : {"headers1", "headers2"}) {
        SCOPED_TRACE(command);
        const TRun run = RunCli({"--format", "json", "--cacert", CaFile(), command, start});
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = Json(run);
        ASSERT_EQ(doc["hops"].size(), 3u) << run.out;
        const json& hops = doc["hops"];
        EXPECT_EQ(hops[0]["remote"]["resolved_by"], "system");
        EXPECT_EQ(hops[1]["remote"]["resolved_by"], "system");  // another port: a name of its own
        EXPECT_EQ(hops[2]["remote"]["resolved_by"], "cache");
        EXPECT_TRUE(hops[0]["tls"].is_null());
        EXPECT_EQ(hops[1]["tls"]["resumed"], false);
        EXPECT_EQ(hops[2]["tls"]["resumed"], true);
        EXPECT_EQ(hops[2]["tls"]["verified"], true);
        EXPECT_EQ(hops[2]["reused"], false);

        const TRun verbose = RunCli({"-v", "--cacert", CaFile(), command, start});
        ASSERT_EQ(verbose.status, 0) << verbose.err;
        const std::vector<std::string> trace = Lines(verbose.err);
        const auto count = [&trace](const std::string& Line) {
            return std::count(trace.begin(), trace.end(), Line);
        };
        EXPECT_EQ(count("* Address of localhost taken from the run's lookup cache"), 1) << verbose.err;
        EXPECT_EQ(count("* TLS session resumed"), 1) << verbose.err;
        // Both are lines of the last hop.
        const auto last = std::find_if(trace.begin(), trace.end(),
                                       [](const std::string& Line) { return Line.rfind("* Hop 2: ", 0) == 0; });
        ASSERT_NE(last, trace.end()) << verbose.err;
        EXPECT_NE(std::find(last, trace.end(), "* Address of localhost taken from the run's lookup cache"), trace.end());
        EXPECT_NE(std::find(last, trace.end(), "* TLS session resumed"), trace.end()) << verbose.err;
    }
}

TEST_F(CliHopsTest, TheVerboseTraceShowsEveryHopAndLeavesTheReportAlone) {
    for (const char* command : {"headers1", "headers2", "html"}) {
        SCOPED_TRACE(command);
        const std::vector<std::string> args = {"--http1.1", "--cacert", CaFile(), command, Http("/start")};
        const TRun plain = RunCli(args);
        std::vector<std::string> verboseArgs = args;
        verboseArgs.push_back("-v");  // options anywhere on the line
        const TRun verbose = RunCli(verboseArgs);
        EXPECT_EQ(verbose.status, plain.status);
        EXPECT_EQ(MaskDates(verbose.out), MaskDates(plain.out));
        EXPECT_EQ(plain.err, "");

        const std::vector<std::string> trace = Lines(verbose.err);
        const std::string p0 = std::to_string(server_->Port(0)), p1 = std::to_string(server_->Port(1));
        EXPECT_TRUE(HasLine(trace, "* Hop 0: GET " + Http("/start")));
        EXPECT_TRUE(HasLine(trace, "* Connected to 127.0.0.1 (127.0.0.1) port " + p0));
        EXPECT_TRUE(HasLine(trace, "* Route: direct"));
        EXPECT_TRUE(HasLine(trace, "> GET /start HTTP/1.1"));
        EXPECT_TRUE(HasLine(trace, "> Host: 127.0.0.1:" + p0));
        EXPECT_TRUE(HasLine(trace, "> "));
        EXPECT_TRUE(HasLine(trace, "< HTTP/1.1 301 Moved Permanently"));
        EXPECT_TRUE(HasLine(trace, "< Location: " + Http("/next")));
        EXPECT_TRUE(HasLine(trace, "< "));
        EXPECT_TRUE(HasLine(trace, "* Issue another request to this URL: '" + Http("/next") + "'"));
        EXPECT_EQ(HasLine(trace, "* Re-using existing connection with host 127.0.0.1 (127.0.0.1) port " + p0),
                  std::string(command) == "headers2");
        EXPECT_TRUE(HasLine(trace, "* Connected to 127.0.0.1 (127.0.0.1) port " + p1));
        EXPECT_TRUE(HasLine(trace, "*  subject: CN=localhost"));
        EXPECT_TRUE(HasLine(trace, "*  issuer: CN=hopcheck-test-ca"));
        EXPECT_TRUE(HasLine(trace, "*  expire date: " + NotAfter(server_->Dir() + "/srv.pem")));
        EXPECT_TRUE(HasLine(trace, "*  SSL certificate verify ok."));
        int summaries = 0, timings = 0;
        for (const std::string& line : trace) {
            summaries += line.rfind("* Hop ", 0) == 0 && line.find(" ms") != std::string::npos;
            timings += line.rfind("* Timings: ", 0) == 0;
            EXPECT_TRUE(line.rfind("* ", 0) == 0 || line.rfind("> ", 0) == 0 || line.rfind("< ", 0) == 0) << line;
        }
        EXPECT_EQ(summaries, 3);
        EXPECT_EQ(timings, 3);
    }
}

TEST_F(CliHopsTest, ServerBytesReachTheTraceEscapedAndTheJsonAsText) {
    const TRun plain = RunCli({"headers1", Http("/odd")});
    const TRun verbose = RunCli({"-v", "headers1", Http("/odd")});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(MaskDates(verbose.out), MaskDates(plain.out));
    EXPECT_NE(plain.out.find("X-Esc: a\x1b[31mred"), std::string::npos);  // the report shows what came
    EXPECT_EQ(verbose.err.find('\x1b'), std::string::npos);
    const std::vector<std::string> trace = Lines(verbose.err);
    EXPECT_TRUE(HasLine(trace, "< X-Esc: a\\x1b[31mred"));
    EXPECT_TRUE(HasLine(trace, "< X-Latin: caf\\xe9"));

    const TRun run = RunCli({"--format", "json", "headers1", Http("/odd")});
    const json doc = Json(run);
    const json& headers = doc["hops"][0]["headers"];
    std::vector<std::string> got;
    for (const json& h : headers) got.push_back(h);
    EXPECT_TRUE(HasLine(got, "X-Esc: a\x1b[31mred"));
    EXPECT_TRUE(HasLine(got, "X-Latin: caf\xc3\xa9"));  // Latin-1 read as such
}

TEST_F(CliHopsTest, TheJsonReportReproducesTheTextOutput) {
    for (const char* command : {"headers1", "headers2", "html"}) {
        for (const char* path : {"/start", "/loop-a", "/odd"}) {
            SCOPED_TRACE(std::string(command) + " " + path);
            const TRun text = RunCli({"--cacert", CaFile(), command, Http(path)});
            const TRun js = RunCli({"--cacert", CaFile(), "--format", "json", command, Http(path)});
            EXPECT_EQ(js.status, text.status);
            const json doc = Json(js);
            std::string joined;
            for (const json& line : doc["report"]) joined += line.get<std::string>() + "\n";
            // Latin-1 bytes of the text output come back as UTF-8 in the document.
            std::string expected;
            for (const unsigned char c : text.out) {
                if (c < 0x80) {
                    expected += static_cast<char>(c);
                } else {
                    expected += static_cast<char>(0xC0 | (c >> 6));
                    expected += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            EXPECT_EQ(MaskDates(joined), MaskDates(expected));
        }
    }
}

TEST_F(CliHopsTest, LoopsAreNamedOnlyWhenTheChainEndsAtTheBound) {
    const TRun loop = RunCli({"--format", "json", "headers2", Http("/loop-a")});
    EXPECT_EQ(loop.status, 4);
    const json doc = Json(loop);
    EXPECT_EQ(doc["outcome_text"], "too-many-redirects");
    ASSERT_EQ(doc["hops"].size(), 21u);  // the chain still runs to the bound
    EXPECT_EQ(doc["hops"][20]["location_error"], "bound");
    EXPECT_EQ(doc["loop"]["from"], 1);
    EXPECT_EQ(doc["loop"]["to"], 0);
    EXPECT_EQ(doc["loop"]["urls"], json({Http("/loop-a"), Http("/loop-b")}));

    const TRun traced = RunCli({"-v", "--max-redirs", "3", "headers1", Http("/loop-a")});
    EXPECT_EQ(traced.status, 4);
    const std::vector<std::string> trace = Lines(traced.err);
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "* Redirect loop: hop 1 returns to hop 0: " + Http("/loop-a") + " -> " +
                                           Http("/loop-b") + " -> " + Http("/loop-a"));
    EXPECT_EQ(trace.back(), "error: too many redirects, a loop: " + Http("/loop-a") + " -> " + Http("/loop-b") +
                                " -> " + Http("/loop-a"));
    EXPECT_TRUE(HasLine(trace, "* Maximum redirects followed; not following '" + Http("/loop-a#again") + "'"));

    // /visit -> /other -> /visit, which answers 200 the second time (its cookie came back).
    const TRun revisit = RunCli({"--format", "json", "headers2", Http("/visit")});
    EXPECT_EQ(revisit.status, 0);
    const json again = Json(revisit);
    ASSERT_EQ(again["hops"].size(), 3u);
    EXPECT_EQ(again["hops"][2]["status"], 200);
    EXPECT_TRUE(again["loop"].is_null());
}

TEST_F(CliHopsTest, RedirectsTheCommandsLeaveAndAllRedirects) {
    struct TCase {
        const char* path;
        int code;  // the status of the redirect the commands leave
    };
    for (const TCase& c : {TCase{"/see-other", 303}, TCase{"/permanent", 308}}) {
        const char* const path = c.path;
        SCOPED_TRACE(path);
        const TRun left = RunCli({"--format", "json", "headers1", Http(path)});
        EXPECT_EQ(left.status, 0);
        const json doc = Json(left);
        ASSERT_EQ(doc["hops"].size(), 1u);
        EXPECT_EQ(doc["hops"][0]["location"], Http("/plain"));
        EXPECT_EQ(doc["hops"][0]["target"], Http("/plain"));
        EXPECT_EQ(doc["hops"][0]["location_error"], "not-followed-code");
        const TRun traced = RunCli({"-v", "headers1", Http(path)});
        EXPECT_TRUE(HasLine(Lines(traced.err), "* Not following the Location of status " + std::to_string(c.code) +
                                                   ": '" + Http("/plain") + "'"));

        const TRun all = RunCli({"--all-redirects", "--format", "json", "headers2", Http(path)});
        EXPECT_EQ(all.status, 0);
        const json followed = Json(all);
        ASSERT_EQ(followed["hops"].size(), 2u);
        EXPECT_TRUE(followed["hops"][0]["location_error"].is_null());
        EXPECT_EQ(followed["final_url"], Http("/plain"));
    }
}

TEST_F(CliHopsTest, RequestOptionsApplyToEveryHop) {
    const std::vector<std::string> options = {"-A",          "agent/1",      "-H", "X-Test: yes",
                                              "-H",          "Content-Length:", "--header", "Authorization: Basic Zm9vOmJhcg==",
                                              "-H",          "Cookie: c=1",  "--http1.1"};
    struct TCase {
        const char* path;
        std::string body;
    };
    const TCase cases[] = {
        {"/echo", "ua=[agent/1] x=[yes] auth=[Basic Zm9vOmJhcg==] cookie=[c=1] cl=[] proto=[HTTP/1.1]\n"},
        {"/to-same-host", "ua=[agent/1] x=[yes] auth=[Basic Zm9vOmJhcg==] cookie=[c=1] cl=[] proto=[HTTP/1.1]\n"},
        // Another host than the one typed gets no custom credentials or cookies.
        {"/to-other-host", "ua=[agent/1] x=[yes] auth=[] cookie=[] cl=[] proto=[HTTP/1.1]\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"html", Http(c.path)});
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(37, '-') + "\n" + c.body + "\n" + std::string(37, '-') + "\n");
    }
    // One client for every hop: each request of the chain carries the options, not only the
    // first (the client's reset between hops drops the lines a caller put in).
    const TRun shared = RunCli({"-v", "-A", "agent/1", "-H", "X-Test: yes", "headers2", Http("/to-same-host")});
    EXPECT_EQ(shared.status, 0);
    int agents = 0, tests = 0;
    for (const std::string& line : Lines(shared.err)) {
        agents += line == "> User-Agent: agent/1";
        tests += line == "> X-Test: yes";
    }
    EXPECT_EQ(agents, 2);
    EXPECT_EQ(tests, 2);
    // The defaults: the routines' agent, HTTP/1.0, the client's Content-Length.
    const TRun plain = RunCli({"html", Http("/echo")});
    EXPECT_EQ(plain.out, std::string(37, '-') + "\nua=[FetchWrap1] x=[] auth=[] cookie=[] cl=[0] proto=[HTTP/1.0]\n\n" +
                             std::string(37, '-') + "\n");
    // -A "" sends no User-Agent; the last of --http1.0 / --http1.1 counts; the trace masks the
    // credentials.
    const TRun none = RunCli({"-A", "", "--http1.1", "--http1.0", "-v", "-H", "Authorization: Basic Zm9vOmJhcg==", "html",
                              Http("/echo")});
    EXPECT_NE(none.out.find("ua=[] "), std::string::npos) << none.out;
    EXPECT_NE(none.out.find("proto=[HTTP/1.0]"), std::string::npos) << none.out;
    EXPECT_TRUE(HasLine(Lines(none.err), "> Authorization: Basic ***"));
    EXPECT_EQ(none.err.find("Zm9v"), std::string::npos);
}

// The JSON document's request lines mask credentials as the trace does, whether the URL or
// -H gave them; nginx still got them.
TEST_F(CliHopsTest, TheJsonMasksCredentialsAsTheTraceDoes) {
    const std::string withUser = "http://user:pass@127.0.0.1:" + std::to_string(server_->Port(0)) + "/echo";
    struct TCase {
        std::vector<std::string> args;
        const char* secret;  // the Base64 text as sent
    };
    const TCase cases[] = {
        {{"--format", "json", "html", withUser}, "dXNlcjpwYXNz"},
        {{"--format", "json", "-H", "Authorization: Basic Zm9vOmJhcg==", "html", Http("/echo")}, "Zm9vOmJhcg=="},
        {{"--format", "json", "-H", "Authorization: sekrit", "html", Http("/echo")}, "sekrit"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.secret);
        const TRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 0);
        const json doc = Json(run);
        ASSERT_EQ(doc["hops"].size(), 1u);
        // The echo in the report shows what nginx received.
        EXPECT_NE(doc["report"].dump().find(c.secret), std::string::npos) << doc["report"];
        const json& request = doc["hops"][0]["request"];
        EXPECT_EQ(request.dump().find(c.secret), std::string::npos) << request;
        const std::string masked = std::string(c.secret) == "sekrit" ? "Authorization: ***" : "Authorization: Basic ***";
        EXPECT_NE(std::find(request.begin(), request.end(), masked), request.end()) << request;
    }
    // A URL's password is nowhere in the document, whether the chain ends well or fails (the
    // report then holds the request head as composed), while standard output keeps the report
    // as the commands write it.
    const std::string refused = "http://user:pass@127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    const struct {
        std::vector<std::string> args;
        int status;
        const char* url;
    } whole[] = {
        {{"--format", "json", "headers1", withUser}, 0, nullptr},
        {{"--format", "json", "headers2", withUser}, 0, nullptr},
        {{"--format", "json", "headers1", refused}, 1, nullptr},
        {{"headers1", refused}, 1, "Ultimate URL: http://user:pass@"},
    };
    for (const auto& c : whole) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        const TRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.url) {
            EXPECT_NE(run.out.find(c.url), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Authorization: Basic dXNlcjpwYXNz"), std::string::npos) << run.out;
            continue;
        }
        EXPECT_EQ(run.out.find("pass"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("dXNlcjpwYXNz"), std::string::npos) << run.out;
        const json doc = Json(run);
        EXPECT_NE(doc["url"].get<std::string>().find("user:***@"), std::string::npos) << doc["url"];
        EXPECT_NE(doc["final_url"].get<std::string>().find("user:***@"), std::string::npos) << doc["final_url"];
    }
}

TEST_F(CliHopsTest, MaxRedirsBoundsTheChain) {
    struct TCase {
        const char* name;
        std::vector<std::string> args;
        int status;
        size_t hops;  // the JSON document's hops; 0: a text report
    };
    const TCase cases[] = {
        {"zero", {"--max-redirs", "0", "--format", "json", "headers1", Http("/start")}, 4, 1},
        {"one", {"--max-redirs=1", "--cacert", CaFile(), "headers2", Http("/start")}, 4, 0},
        {"two", {"--max-redirs", "2", "--cacert", CaFile(), "headers2", Http("/start")}, 0, 0},
        // An option given again replaces its value.
        {"given again", {"--max-redirs", "5", "--format", "text", "--max-redirs", "0", "--format", "json", "headers1",
                         Http("/start")}, 4, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.hops != 0) {
            EXPECT_EQ(Json(run)["hops"].size(), c.hops);
        }
    }
}

TEST(CliOptionErrors, ABadOptionGetsOneLineAndExit64) {
    struct TCase {
        std::vector<std::string> args;
        const char* named;  // what the line must name
    };
    const TCase cases[] = {
        {{"--bogus", "headers1", "http://127.0.0.1/"}, "--bogus"},
        {{"headers1", "http://127.0.0.1/", "-Q"}, "-Q"},
        {{"headers1", "http://127.0.0.1/", "-x"}, "--proxy"},
        {{"headers1", "http://127.0.0.1/", "extra"}, "extra"},
        {{"headers1", "http://127.0.0.1/", "--cacert"}, "--cacert"},
        {{"--format", "xml", "headers1", "http://127.0.0.1/"}, "--format"},
        {{"--max-redirs", "51", "headers1", "http://127.0.0.1/"}, "--max-redirs"},
        {{"--max-redirs", "-1", "headers1", "http://127.0.0.1/"}, "--max-redirs"},
        {{"--max-redirs", "two", "headers1", "http://127.0.0.1/"}, "--max-redirs"},
        {{"-H", "X-Evil: a\r\nInjected: 1", "headers1", "http://127.0.0.1/"}, "-H"},
        {{"-H", "X-Esc: \x1b[2J", "headers1", "http://127.0.0.1/"}, "-H"},
        {{"-H", "NoColon", "headers1", "http://127.0.0.1/"}, "-H"},
        {{"-A", "agent\n", "headers1", "http://127.0.0.1/"}, "-A"},
        {{"bogus", "http://127.0.0.1/"}, "bogus"},
        {{}, "command"},
        {{"headers1"}, "command"},
        {{"--", "-h", "http://127.0.0.1/"}, "unknown command -h"},  // after "--" nothing is an option
        {{"-9", "headers1", "http://127.0.0.1/"}, "unknown option -9"},
        {{"headers1", "-7", "http://127.0.0.1/"}, "unknown option -7"},
        {{"-k7", "headers1", "http://127.0.0.1/"}, "unknown option -7"},
        {{"--insecure=yes", "headers1", "http://127.0.0.1/"}, "--insecure takes no value"},
        {{"headers1", "--", "http://127.0.0.1/", "-k"}, "unexpected argument -k"},
    };
    for (const TCase& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const TRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("hopcheck-cli: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("try -h"), std::string::npos) << lines[0];
    }
}

}  // namespace
}  // namespace hopcheck
