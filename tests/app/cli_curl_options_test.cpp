// SPDX-License-Identifier: MIT
// The twin's options a curl user reaches for, end to end against nginx and scripted peers:
// -s/-S, -f, -I, -L, -o, -w, -u, -b, -e, -4/-6, and which of them check takes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/cli_run.h"
#include "tests/app/http_script.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

using test::MaskDates;
using test::ReadFile;
using test::RunCli;
using test::TLoopbackPeer;
using test::TNginxServer;
using test::TRun;

const std::string kSep = std::string(37, '-') + "\n";

class CliCurlOptions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // PORT0: the typed origin; PORT1: another host's, reached as localhost.
        server_ = std::make_unique<TNginxServer>(R"(
  server {
    listen 127.0.0.1:@PORT0@;
    server_tokens off;
    root @ROOT@;
    location = /ok { default_type text/plain; return 200 "ok body\n"; }
    location = /missing { default_type text/plain; return 404 "missing\n"; }
    location = /hop { return 301 http://127.0.0.1:@PORT0@/ok; }
    location = /echo {
      default_type text/plain;
      return 200 "$request_method|$http_authorization|$http_cookie|$http_referer\n";
    }
    location = /away { return 302 http://localhost:@PORT1@/echo; }
    location = /host { default_type text/plain; return 200 "host $http_host\n"; }
    location = /moved { return 302 http://next.hopcheck-test.invalid:@PORT0@/host; }
  }
  server {
    listen 127.0.0.1:@PORT1@;
    server_tokens off;
    location = /echo {
      default_type text/plain;
      return 200 "$request_method|$http_authorization|$http_cookie|$http_referer\n";
    }
  }
)",
                                                 2);
        server_->WriteSizedFile("big.bin", 5 * 1024 * 1024 + 17);
        ready_ = server_->Start();
        if (!ready_) error_ = server_->Error();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(ready_) << error_; }

    static std::string Url(const std::string& Path) { return "http://127.0.0.1:" + std::to_string(server_->Port(0)) + Path; }
    static std::string Port() { return std::to_string(server_->Port(0)); }

    static std::unique_ptr<TNginxServer> server_;
    static bool ready_;
    static std::string error_;
};

std::unique_ptr<TNginxServer> CliCurlOptions::server_;
bool CliCurlOptions::ready_ = false;
std::string CliCurlOptions::error_;

// A file name of its own in a folder of its own, both removed at the end.
class TOutFile {
public:
    TOutFile() {
        char dir[] = "/tmp/hopcheck-output-XXXXXX";
        if (::mkdtemp(dir) != nullptr) dir_ = dir;
        path_ = dir_ + "/body";
    }
    ~TOutFile() {
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& Path() const { return path_; }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_, path_;
};

// A list for check of one URL, removed at the end.
class TListFile {
public:
    explicit TListFile(const std::string& Url) : path_(out_.Dir() + "/list") {
        FILE* f = std::fopen(path_.c_str(), "w");
        if (f) {
            std::fputs((Url + "\n").c_str(), f);
            std::fclose(f);
        }
    }
    ~TListFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    TOutFile out_;
    std::string path_;
};

TEST_F(CliCurlOptions, SilentKeepsTheErrorLineBackUnlessShowError) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    const struct {
        std::vector<std::string> options;
        std::string url;
        int status;
        std::string err;
    } cases[] = {
        {{}, refused, 1, "error 10061: Connection refused\n"},
        {{"-s"}, refused, 1, ""},
        {{"--silent"}, refused, 1, ""},
        {{"-sS"}, refused, 1, "error 10061: Connection refused\n"},
        {{"-s", "--show-error"}, refused, 1, "error 10061: Connection refused\n"},
        {{"-S"}, refused, 1, "error 10061: Connection refused\n"},
        {{"-f"}, Url("/missing"), 22, "error: the server answered 404 (from " + Url("/missing") + ")\n"},
        {{"-sf"}, Url("/missing"), 22, ""},
        {{"-sSf"}, Url("/missing"), 22, "error: the server answered 404 (from " + Url("/missing") + ")\n"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown + c.url);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"headers1", c.url});
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(CliCurlOptions, FailIsStatus22OnlyFromFourHundredOn) {
    const struct {
        std::string path;
        std::vector<std::string> options;
        int status;
    } cases[] = {
        {"/missing", {}, 0},        {"/missing", {"-f"}, 22}, {"/missing", {"--fail"}, 22},
        {"/ok", {"-f"}, 0},         {"/hop", {"-f"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"html", Url(c.path)});
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // The report is printed as without -f.
        EXPECT_EQ(run.out, kSep + (c.path == "/missing" ? "missing\n" : "ok body\n") + "\n" + kSep);
    }
}

TEST_F(CliCurlOptions, LocationChangesNothing) {
    for (const char* command : {"headers1", "headers2", "html"}) {
        SCOPED_TRACE(command);
        const TRun plain = RunCli({command, Url("/hop")});
        const TRun located = RunCli({"-L", command, Url("/hop")});
        const TRun long_ = RunCli({"--location", command, Url("/hop")});
        EXPECT_EQ(located.status, 0) << located.err;
        EXPECT_EQ(MaskDates(located.out), MaskDates(plain.out));
        EXPECT_EQ(MaskDates(long_.out), MaskDates(plain.out));
    }
}

TEST_F(CliCurlOptions, HeadIsSentInEveryHop) {
    TLoopbackPeer peer;
    test::ServeAnswers(peer, {test::Answer("301 Moved", {"Location: /next"}, "moved"),
                              test::AnswerHead("200 OK", {}, "a body that is never sent")});
    const TRun run = RunCli({"-I", "html", "http://127.0.0.1:" + peer.PortText() + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(peer.Wait(5000));
    const std::vector<std::string> requests = peer.ReceivedPerConnection();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("HEAD / HTTP/1.0\r\n", 0), 0u) << requests[0];
    EXPECT_EQ(requests[1].rfind("HEAD /next HTTP/1.0\r\n", 0), 0u) << requests[1];
    // No body follows a HEAD's answer, whatever its Content-Length says.
    EXPECT_EQ(run.out, kSep + "\n" + kSep);
}

TEST_F(CliCurlOptions, OutputWritesTheLastBodyAndHtmlPrintsNothing) {
    const struct {
        const char* command;
        std::string path;
        std::string expectedFile;  // "" for big.bin's bytes
    } cases[] = {
        {"html", "/hop", "ok body\n"},
        {"html", "/big.bin", ""},
        {"headers1", "/hop", "ok body\n"},
        {"headers2", "/big.bin", ""},
        {"html", "/missing", "missing\n"},
    };
    const std::string big = ReadFile(server_->Root() + "/big.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.path);
        TOutFile file;
        const TRun run = RunCli({"-o", file.Path(), c.command, Url(c.path)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string written = ReadFile(file.Path());
        EXPECT_TRUE(written == (c.expectedFile.empty() ? big : c.expectedFile)) << written.size();
        if (std::string(c.command) == "html") {
            EXPECT_EQ(run.out, "");
        } else {
            // The header commands print their report as without -o.
            EXPECT_EQ(MaskDates(run.out), MaskDates(RunCli({c.command, Url(c.path)}).out));
        }
    }
}

TEST_F(CliCurlOptions, OutputTakesTheBodyDechunkedAndNoRedirectBody) {
    TLoopbackPeer peer;
    test::ServeAnswers(peer, {test::Answer("302 Found", {"Location: /next"}, "the redirect's body"),
                              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                              "5\r\nfirst\r\n7\r\n, then \r\n4\r\nlast\r\n0\r\n\r\n"});
    TOutFile file;
    const TRun run = RunCli({"--output", file.Path(), "--http1.1", "html", "http://127.0.0.1:" + peer.PortText() + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(file.Path()), "first, then last");
    EXPECT_EQ(run.out, "");
    // Standard output as the file.
    TLoopbackPeer again;
    test::ServeAnswers(again, {test::Answer("302 Found", {"Location: /next"}, "the redirect's body"),
                               test::Answer("200 OK", {}, "to stdout")});
    const TRun out = RunCli({"-o", "-", "html", "http://127.0.0.1:" + again.PortText() + "/"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "to stdout");
}

TEST_F(CliCurlOptions, AnUnwritableOutputIs23AndCheckRefusesIt) {
    TOutFile file;
    const TRun run = RunCli({"-o", file.Dir() + "/none/body", "html", Url("/ok")});
    EXPECT_EQ(run.status, 23);
    EXPECT_EQ(run.err, "error: cannot create " + file.Dir() + "/none/body: No such file or directory\n");
    const TRun silent = RunCli({"-s", "-o", file.Dir(), "html", Url("/ok")});
    EXPECT_EQ(silent.status, 23);
    EXPECT_EQ(silent.err, "");
    const TRun check = RunCli({"-o", file.Path(), "check", "/nonexistent"});
    EXPECT_EQ(check.status, 64);
    EXPECT_EQ(check.err, "hopcheck-cli: option --output cannot be used with check; try -h\n");
}

TEST_F(CliCurlOptions, WriteOutFollowsTheReport) {
    const TRun run = RunCli({"-w",
                             "%{http_code} %{num_redirects} %{url_effective} %{remote_ip} %{remote_port} "
                             "%{size_download} [%{redirect_url}] %{ssl_verify_result} 100%%\\n",
                             "html", Url("/hop")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kSep + "ok body\n\n" + kSep + "200 1 " + Url("/ok") + " 127.0.0.1 " + Port() + " 8 [] 0 100%\n");
    // No status at all: 000.
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    const TRun none = RunCli({"-s", "-w", "%{http_code}|%{size_download}", "headers1", refused});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out.substr(none.out.rfind(kSep) + kSep.size()), "000|0");
    // A bound that stops the chain names where the redirect led.
    const TRun bound = RunCli({"--max-redirs", "0", "-s", "-w", "%{http_code} %{redirect_url}", "headers1", Url("/hop")});
    EXPECT_EQ(bound.status, 4);
    EXPECT_EQ(bound.out.substr(bound.out.rfind(kSep) + kSep.size()), "301 " + Url("/ok"));
}

TEST_F(CliCurlOptions, WriteOutJsonStderrAndTimes) {
    const TRun run = RunCli({"-o", "/dev/null", "-w", "%{json}%{stderr}%{http_code}\\n", "html", Url("/hop")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "200\n");
    const nlohmann::json all = nlohmann::json::parse(run.out);
    EXPECT_EQ(all["http_code"], 200);
    EXPECT_EQ(all["url_effective"], Url("/ok"));
    EXPECT_EQ(all["num_redirects"], 1);
    EXPECT_EQ(all["size_download"], 8);
    EXPECT_EQ(all["remote_ip"], "127.0.0.1");
    EXPECT_EQ(all["time_appconnect"], 0.0);
    // Each step includes those before it; the chain's whole time the last hop's.
    const double lookup = all["time_namelookup"], connect = all["time_connect"];
    const double first = all["time_starttransfer"], total = all["time_total"];
    EXPECT_LE(lookup, connect);
    EXPECT_LT(connect, first);
    EXPECT_LE(first, total);
    EXPECT_GT(total, 0.0);
    const TRun unknown = RunCli({"-w", "%{bogus}", "html", Url("/ok")});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_EQ(unknown.err, "hopcheck-cli: option -w: unknown variable %{bogus}; try -h\n");
}

TEST_F(CliCurlOptions, UserCookieAndRefererGoWhereTheySay) {
    const std::vector<std::string> options = {"-u", "ann:s3cret", "-b", "a=1; b=2", "-e", "http://from.test/"};
    std::vector<std::string> args = options;
    args.insert(args.end(), {"html", Url("/echo")});
    const TRun run = RunCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kSep + "GET|Basic YW5uOnMzY3JldA==|a=1; b=2|http://from.test/\n\n" + kSep);
    // Another host gets the Referer only.
    args = options;
    args.insert(args.end(), {"--user", "bob", "--cookie=c=3", "--referer", "http://other.test/", "html", Url("/away")});
    const TRun away = RunCli(args);
    EXPECT_EQ(away.status, 0) << away.err;
    EXPECT_EQ(away.out, kSep + "GET|||http://other.test/\n\n" + kSep);
    // An -H line of the name takes the option's place.
    const TRun replaced = RunCli({"-u", "ann:x", "-H", "Authorization: Bearer t", "html", Url("/echo")});
    EXPECT_EQ(replaced.out, kSep + "GET|Bearer t||\n\n" + kSep);
    // A user without ":" has an empty password; a cookie file is refused.
    const TRun user = RunCli({"-u", "ann", "-I", "-w", "%{http_code}", "headers1", Url("/echo")});
    EXPECT_EQ(user.status, 0);
    const TRun file = RunCli({"-b", "cookies.txt", "html", Url("/echo")});
    EXPECT_EQ(file.status, 64);
    EXPECT_EQ(file.err, "hopcheck-cli: option -b: cookies.txt is no NAME=VALUE list (cookie files are not read); try -h\n");
}

TEST_F(CliCurlOptions, CheckTakesHeadUserCookieRefererAndLocation) {
    TLoopbackPeer first, second(true);
    first.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 302 Found\r\nLocation: http://[::1]:" + second.PortText() +
                                              "/\r\nContent-Length: 0\r\n\r\n").Close();
    first.Start();
    second.Accept().ReadUntil("\r\n\r\n").Send(test::AnswerHead("200 OK", {}, "x")).Close();
    second.Start();
    const TListFile list("http://127.0.0.1:" + first.PortText() + "/");
    const TRun run = RunCli({"-I", "-L", "-u", "ann:s3cret", "-b", "a=1", "-e", "http://from.test/", "check", "-j", "1",
                             list.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(first.Wait(5000));
    ASSERT_TRUE(second.Wait(5000));
    const std::string a = first.Received(), b = second.Received();
    EXPECT_EQ(a.rfind("HEAD / HTTP/1.0\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("\r\nAuthorization: Basic YW5uOnMzY3JldA==\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("\r\nCookie: a=1\r\n"), std::string::npos) << a;
    EXPECT_EQ(b.rfind("HEAD / HTTP/1.0\r\n", 0), 0u) << b;
    EXPECT_EQ(b.find("s3cret"), std::string::npos) << b;
    EXPECT_EQ(b.find("a=1"), std::string::npos) << b;
    EXPECT_NE(b.find("\r\nReferer: http://from.test/\r\n"), std::string::npos) << b;
}

TEST_F(CliCurlOptions, FamiliesResolveNamesToOneKind) {
    // localhost is an IPv4 name only here: -6 finds no address for it.
    const std::string url = "http://localhost:" + Port() + "/ok";
    const TRun four = RunCli({"-4", "html", url});
    EXPECT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.out, kSep + "ok body\n\n" + kSep);
    const TRun six = RunCli({"--ipv6", "-w", "%{http_code}", "html", url});
    EXPECT_EQ(six.status, 1);
    EXPECT_EQ(six.out, kSep + "\n" + kSep + "000");
    EXPECT_NE(six.err.find("error 11001"), std::string::npos) << six.err;
    const TRun both = RunCli({"-4", "-6", "html", url});
    EXPECT_EQ(both.status, 64);
    // check takes them too.
    const TListFile list(url);
    const TRun check = RunCli({"-6", "check", list.Path()});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("\tnetwork-error\t"), std::string::npos) << check.out;
    const TRun checkFour = RunCli({"-4", "check", list.Path()});
    EXPECT_EQ(checkFour.status, 0) << checkFour.out << checkFour.err;
}

// The names below are unknown to the system: only the options reach the server.
TEST_F(CliCurlOptions, ResolveAndConnectToReachAServerBeforeItsName) {
    const std::string name = "site.hopcheck-test.invalid";
    const struct {
        std::vector<std::string> options;
        std::string url;
        const char* by;
    } cases[] = {
        {{"--resolve", name + ":" + Port() + ":127.0.0.1"}, "http://" + name + ":" + Port() + "/host", "resolve"},
        {{"--resolve", "*:" + Port() + ":127.0.0.1,[::2]"}, "http://" + name + ":" + Port() + "/host", "resolve"},
        {{"--resolve=" + name + ":" + Port() + ":127.0.0.1"}, "http://" + name + ":" + Port() + "/host", "resolve"},
        {{"--connect-to", name + ":80:127.0.0.1:" + Port()}, "http://" + name + "/host", "connect-to"},
        {{"--connect-to", "::127.0.0.1:" + Port()}, "http://" + name + ":1/host", "connect-to"},
        {{"--connect-to", name + "::other.hopcheck-test.invalid:" + Port(), "--resolve",
          "other.hopcheck-test.invalid:" + Port() + ":127.0.0.1"},
         "http://" + name + ":7/host", "connect-to"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown + c.url);
        for (const char* command : {"headers1", "headers2", "html"}) {
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"--format", "json", command, c.url});
            const TRun run = RunCli(args);
            ASSERT_EQ(run.status, 0) << command << " " << run.err;
            const nlohmann::json doc = nlohmann::json::parse(run.out);
            ASSERT_EQ(doc["hops"].size(), 1u);
            const nlohmann::json& remote = doc["hops"][0]["remote"];
            EXPECT_EQ(remote["address"], "127.0.0.1");
            EXPECT_EQ(remote["port"], server_->Port(0));
            EXPECT_EQ(remote["resolved_by"], c.by);
            // The Host line keeps the URL's host.
            const std::string host = c.url.substr(7, c.url.find('/', 7) - 7);
            const std::string report = doc["report"].dump();
            if (std::string(command) == "html") {
                EXPECT_NE(report.find("host " + host), std::string::npos) << report;
            }
        }
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-w", "%{http_code} %{remote_ip}", "-o", "/dev/null", "html", c.url});
        EXPECT_EQ(RunCli(args).out, "200 127.0.0.1");
    }
    // Without them the name is unknown; a redirect to another unknown name is not covered.
    EXPECT_EQ(RunCli({"-s", "html", "http://" + name + ":" + Port() + "/host"}).status, 1);
    const TRun moved = RunCli({"--resolve", name + ":" + Port() + ":127.0.0.1", "--format", "json", "headers1",
                               "http://" + name + ":" + Port() + "/moved"});
    EXPECT_EQ(moved.status, 1);
    const nlohmann::json doc = nlohmann::json::parse(moved.out);
    ASSERT_EQ(doc["hops"].size(), 2u);
    EXPECT_EQ(doc["hops"][0]["remote"]["resolved_by"], "resolve");
    EXPECT_TRUE(doc["hops"][1]["remote"].is_null());
    // A direct connection the system resolved says so.
    const TRun plain = RunCli({"--format", "json", "headers1", Url("/ok")});
    EXPECT_EQ(nlohmann::json::parse(plain.out)["hops"][0]["remote"]["resolved_by"], "system");
}

TEST_F(CliCurlOptions, CheckTakesResolveAndConnectTo) {
    const std::string name = "site.hopcheck-test.invalid";
    const TListFile list("http://" + name + ":" + Port() + "/host");
    const TRun plain = RunCli({"check", list.Path()});
    EXPECT_EQ(plain.status, 1);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--resolve", name + ":" + Port() + ":127.0.0.1"},
          std::vector<std::string>{"--connect-to", name + ":" + Port() + ":127.0.0.1:"}}) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--format", "json", "check", list.Path()});
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const nlohmann::json doc = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
        EXPECT_EQ(doc["hops"][0]["remote"]["resolved_by"], options[0].substr(2)) << run.out;
    }
}

TEST_F(CliCurlOptions, BadResolveAndConnectToEntriesAreRefused) {
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--resolve", "a.test:80"}, "option --resolve: a.test:80 is no HOST:PORT:ADDR[,ADDR...]"},
        {{"--resolve", "a.test:x:1.2.3.4"}, "option --resolve: a.test:x:1.2.3.4 is no HOST:PORT:ADDR[,ADDR...]"},
        {{"--resolve", "a.test:80:1.2.3.4,"}, "option --resolve: a.test:80:1.2.3.4, is no HOST:PORT:ADDR[,ADDR...]"},
        {{"--connect-to", "a:1:b"}, "option --connect-to: a:1:b is no HOST1:PORT1:HOST2:PORT2"},
        {{"--connect-to", "a:70000:b:1"}, "option --connect-to: a:70000:b:1 is no HOST1:PORT1:HOST2:PORT2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"html", Url("/ok")});
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.err, "hopcheck-cli: " + c.line + "; try -h\n");
    }
}

// Retry-After: 0 and a delay of a millisecond keep the tries from waiting.
TEST_F(CliCurlOptions, RetryTriesATransientFailureAgainAsAHopOfItsOwn) {
    const std::string busy = test::Answer("503 Busy", {"Retry-After: 0"}, "busy");
    const std::string ok = test::Answer("200 OK", {}, "fine");
    const struct {
        std::vector<std::string> answers;
        std::vector<std::string> options;
        std::vector<int> statuses;  // each hop's, 0 for none
        int status;
    } cases[] = {
        {{busy, ok}, {"--retry", "2"}, {503, 200}, 0},
        {{busy, busy}, {"--retry", "1"}, {503, 503}, 0},
        {{busy}, {}, {503}, 0},
        {{test::Answer("429 Slow", {}, ""), test::Answer("504 Late", {}, ""), ok},
         {"--retry", "3", "--retry-delay", "0.001"}, {429, 504, 200}, 0},
        {{test::Answer("404 Missing", {}, "")}, {"--retry", "3"}, {404}, 0},
        {{test::Answer("301 Moved", {"Location: /next"}, ""), busy, ok}, {"--retry", "1", "--max-redirs", "1"},
         {301, 503, 200}, 0},
        // An empty answer is transient too.
        {{"", ok}, {"--retry", "1", "--retry-delay", "0.001"}, {0, 200}, 0},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown + std::to_string(c.answers.size()));
        TLoopbackPeer peer;
        test::ServeAnswers(peer, c.answers);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--format", "json", "-w", "%{num_redirects}", "headers1",
                                 "http://127.0.0.1:" + peer.PortText() + "/"});
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        const size_t end = run.out.rfind('}');
        const nlohmann::json doc = nlohmann::json::parse(run.out.substr(0, end + 1));
        ASSERT_EQ(doc["hops"].size(), c.statuses.size());
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            const nlohmann::json& hop = doc["hops"][i];
            EXPECT_EQ(hop["status"].is_null() ? 0 : hop["status"].get<int>(), c.statuses[i]) << i;
            const bool again = i > 0 && doc["hops"][i - 1]["target"].is_null();
            EXPECT_EQ(hop["retry"], again) << i;
        }
        // Retries are no redirects.
        EXPECT_EQ(run.out.substr(end + 1), c.statuses[0] == 301 ? "\n1" : "\n0");
        peer.Wait(5000);
    }
}

TEST_F(CliCurlOptions, RetryTakesARefusedConnectionOnlyWhenAsked) {
    const std::string url = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        std::vector<std::string> args = {"--retry", "2", "--retry-delay", "0.001", "--format", "json", "-s"};
        if (refused) args.push_back("--retry-connrefused");
        args.insert(args.end(), {"headers1", url});
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 1);
        const nlohmann::json doc = nlohmann::json::parse(run.out);
        ASSERT_EQ(doc["hops"].size(), refused ? 3u : 1u);
        EXPECT_EQ(doc["hops"].back()["error"]["code"], 10061);
        EXPECT_EQ(doc["hops"].back()["retry"], refused);
    }
    const TRun bad = RunCli({"--retry", "x", "headers1", url});
    EXPECT_EQ(bad.status, 64);
    EXPECT_EQ(bad.err, "hopcheck-cli: option --retry: x is no number from 0 to 100; try -h\n");
}

TEST_F(CliCurlOptions, CheckTakesRetryAndCountsNoRedirectForIt) {
    TLoopbackPeer peer;
    test::ServeAnswers(peer, {test::Answer("503 Busy", {"Retry-After: 0"}, ""), test::Answer("200 OK", {}, "fine")});
    const TListFile list("http://127.0.0.1:" + peer.PortText() + "/");
    const TRun run = RunCli({"--retry", "1", "check", list.Path()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // URL, outcome, its word, the final status, the redirects.
    EXPECT_EQ(run.out.rfind("http://127.0.0.1:" + peer.PortText() + "/\t0\tok\t200\t0\t", 0), 0u) << run.out;
    peer.Wait(5000);
}

}  // namespace
}  // namespace hopcheck
