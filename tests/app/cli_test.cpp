// SPDX-License-Identifier: MIT
// The command-line twin end to end: the built hopcheck-cli against nginx on loopback, its whole
// standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/cli_run.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

using test::MaskDates;
using test::RunCli;
using test::TNginxServer;
using test::TRun;

const std::string kSep = std::string(37, '-') + "\n";

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<TNginxServer>(R"(
  server {
    listen 127.0.0.1:@PORT0@;
    listen [::1]:@PORT0@;
    server_tokens off;
    root @ROOT@;
    location = /target { default_type text/plain; return 200 "target body\n"; }
    location = /r302 { return 302 /target; }
    location = /rel { absolute_redirect off; return 302 /target; }
    location = /c1 { return 302 /c2; }
    location = /c2 { absolute_redirect off; return 302 c3; }
    location = /c3 { return 307 /target; }
    location = /gone { return 301; }
    location = /loop { absolute_redirect off; return 302 /loop; }
  }
)");
        server_->WriteFile("page.html", "<html>\n<p>one</p>\r\n<p>two</p>\r</html>\n");
        started_ = server_->Start();
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override { ASSERT_TRUE(started_) << server_->Error(); }

    std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(server_->Port()) + Path; }

    static std::unique_ptr<TNginxServer> server_;
    static bool started_;
};

std::unique_ptr<TNginxServer> CliTest::server_;
bool CliTest::started_ = false;

std::string TargetHead() {
    return "HTTP/1.1 200 OK\nServer: nginx\nDate: *\nContent-Type: text/plain\nContent-Length: 12\n"
           "Connection: close\n\n";
}

TEST_F(CliTest, Headers1ReportsTheLastResponseAndBothUrls) {
    const std::string ipv6 = "http://[::1]:" + std::to_string(server_->Port());
    const std::string goneHead =
        "HTTP/1.1 301 Moved Permanently\nServer: nginx\nDate: *\nContent-Type: text/html\n"
        "Content-Length: 162\nConnection: close\nLocation: \n\n";
    struct TCase {
        const char* name;
        std::string url;
        int status;
        std::string head;
        std::string finalUrl;
        bool quiet;  // nothing on standard error
    };
    // An absolute Location, a relative one, and a chain of three (absolute, relative, 307);
    // a redirect over IPv6; a 301 without a Location, which is the response reported.
    const TCase cases[] = {
        {"absolute", Url("/target"), 0, TargetHead(), Url("/target"), true},
        {"302", Url("/r302"), 0, TargetHead(), Url("/target"), true},
        {"relative", Url("/rel"), 0, TargetHead(), Url("/target"), true},
        {"chain of three", Url("/c1"), 0, TargetHead(), Url("/target"), true},
        {"over IPv6", ipv6 + "/r302", 0, TargetHead(), ipv6 + "/target", false},
        {"301 without Location", Url("/gone"), 2, goneHead, Url("/gone"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = RunCli({"headers1", c.url});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(MaskDates(run.out), kSep + "Headers \n" + c.head + "\n" + "Ultimate URL: " + c.finalUrl +
                                          "\n(Original URL: " + c.url + ")\n" + kSep);
        if (c.quiet) {
            EXPECT_EQ(run.err, "");
        }
    }
}

TEST_F(CliTest, Headers2Outcomes) {
    const std::string goneHead =
        "HTTP/1.1 301 Moved Permanently\nServer: nginx\nDate: *\nContent-Type: text/html\nContent-Length: 162\n"
        "Connection: close\nLocation: \n\n";
    const std::string loopHead =
        "HTTP/1.1 302 Moved Temporarily\nServer: nginx\nDate: *\nContent-Type: text/html\nContent-Length: 138\n"
        "Connection: close\nLocation: /loop\n\n";
    struct TCase {
        const char* path;
        int status;
        std::string message;
        std::string head;
        const char* finalPath;
    };
    const TCase cases[] = {
        {"/c1", 0, "Good, the DOMAIN IS ACTIVE (still could be 404, 200, 301 though)", TargetHead(), "/target"},
        {"/gone", 2, "COULD NOT FIND REDIRECT LOCATION FROM HEADER", goneHead, "/gone"},
        {"/loop", 4, "TOO MANY REDIRECTS", loopHead, "/loop"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path);
        const TRun run = RunCli({"headers2", Url(c.path)});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(MaskDates(run.out), kSep + c.message + "\n\nHeaders \n" + c.head + "\nUltimate URL: " +
                                          Url(c.finalPath) + "\n(Original URL: " + Url(c.path) + ")\n" + kSep);
        EXPECT_EQ(run.err.empty(), c.status == 0) << run.err;
    }
}

TEST_F(CliTest, EveryOutcomeButSuccessSaysSoInOneLine) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string line;
    } cases[] = {
        {{"headers1", Url("/gone")}, 2, "error: redirect without a location (status 301 from " + Url("/gone") + ")"},
        {{"headers2", Url("/gone")}, 2, "error: redirect without a location (status 301 from " + Url("/gone") + ")"},
        // A loop names its URLs, in every command; html still prints the page it ended on.
        {{"html", Url("/loop")}, 4, "error: too many redirects, a loop: " + Url("/loop") + " -> " + Url("/loop")},
        {{"headers2", Url("/loop")}, 4, "error: too many redirects, a loop: " + Url("/loop") + " -> " + Url("/loop")},
        // A chain cut at the bound without a loop says how far it went.
        {{"--max-redirs", "1", "headers1", Url("/c1")}, 4,
         "error: too many redirects (1 followed, the last to " + Url("/c2") + ")"},
        {{"--max-redirs", "0", "--format", "json", "html", Url("/r302")}, 4,
         "error: too many redirects (0 followed, the last to " + Url("/r302") + ")"},
        // The JSON document takes the hops; the line is made from them before.
        {{"--max-redirs", "1", "--format", "json", "headers1", Url("/c1")}, 4,
         "error: too many redirects (1 followed, the last to " + Url("/c2") + ")"},
        // The password of a URL never reaches the line.
        {{"headers1", "http://u:secret@127.0.0.1:" + std::to_string(server_->Port()) + "/gone"}, 2,
         "error: redirect without a location (status 301 from http://u:***@127.0.0.1:" +
             std::to_string(server_->Port()) + "/gone)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        const TRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.out, "");
        EXPECT_EQ(run.err, c.line + "\n");
    }
    const TRun page = RunCli({"html", Url("/loop")});
    EXPECT_NE(page.out.find("302 Found"), std::string::npos) << page.out;
}

TEST_F(CliTest, HtmlPrintsTheDocumentWithLfLineEnds) {
    TRun run = RunCli({"html", Url("/page.html")});
    EXPECT_EQ(run.status, 0);
    // CR LF and LF both end as LF; the lone CR stays.
    EXPECT_EQ(run.out, kSep + "<html>\n<p>one</p>\n<p>two</p>\r</html>\n\n" + kSep);

    run = RunCli({"html", Url("/r302")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kSep + "target body\n\n" + kSep);
}

TEST_F(CliTest, NetworkErrorGoesToStandardError) {
    const std::string port = std::to_string(test::FreeLoopbackPort());
    const std::string url = "http://127.0.0.1:" + port + "/";
    const TRun run = RunCli({"headers1", url});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kSep + "Headers \nGET / HTTP/1.0\nHost: 127.0.0.1:" + port +
                           "\nUser-Agent: FetchWrap1\nContent-Length: 0\n\n\nUltimate URL: " + url +
                           "\n(Original URL: " + url + ")\n" + kSep);
    EXPECT_EQ(run.err, "error 10061: Connection refused\n");

    const TRun name = RunCli({"html", "http://no..such.host/"});
    EXPECT_EQ(name.status, 1);
    EXPECT_EQ(name.out, kSep + "\n" + kSep);
    EXPECT_EQ(name.err, "error 11001: Host not found\n");
}

TEST_F(CliTest, TheDoubleDashEndsTheOptionsAndAnEmptyValueIsAValue) {
    const std::string report = kSep + "Headers \n" + TargetHead() + "\nUltimate URL: " + Url("/target") +
                               "\n(Original URL: " + Url("/target") + ")\n" + kSep;
    // "--" before the command, between it and the URL, or after them: the run as without it.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--", "headers1", Url("/target")}, {"headers1", "--", Url("/target")}, {"headers1", Url("/target"), "--"}}) {
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(MaskDates(run.out), report);
        EXPECT_EQ(run.err, "");
    }
    // "--proxy=" is the empty value (the proxy of the -x before it switched off again), and
    // "-v" after it is the option; "--user-agent=" sends no User-Agent.
    const TRun run = RunCli({"-x", "http://127.0.0.1:1/", "--proxy=", "-v", "--user-agent=", "headers1", Url("/target")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(MaskDates(run.out), report);
    EXPECT_NE(run.err.find("> GET /target HTTP/1.0\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("> User-Agent"), std::string::npos) << run.err;
}

TEST_F(CliTest, UnwritableOutputIsAnError) {
    // A report that cannot be written is not a success, whatever the server answered.
    char dir[] = "/tmp/hopcheck-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string err = std::string(dir) + "/err";
    const std::string command = "timeout 30 " + test::Quoted(HOPCHECK_CLI_PATH) + " headers1 " +
                                test::Quoted(Url("/target")) + " >/dev/full 2>" + err + " </dev/null";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 74);
    EXPECT_EQ(test::ReadFile(err), "error: the report could not be written to standard output\n");
    EXPECT_EQ(std::system(("rm -rf " + std::string(dir)).c_str()), 0);
}

TEST(CliArguments, UsageAndExitStatus) {
    struct TCase {
        std::vector<std::string> args;
        int status;
        bool usageOnStdout;
    };
    const TCase cases[] = {
        {{}, 64, false},
        {{"headers1"}, 64, false},
        {{"bogus", "http://127.0.0.1/"}, 64, false},
        {{"headers1", "http://127.0.0.1/", "extra"}, 64, false},
        {{"--cacert"}, 64, false},
        {{"-x", "headers1", "http://127.0.0.1/"}, 64, false},
        {{"-h"}, 0, true},
        {{"--help"}, 0, true},
        {{"-k", "--help"}, 0, true},
        {{"headers1", "--help"}, 0, true},
    };
    for (const TCase& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const TRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.usageOnStdout) {
            EXPECT_EQ(run.out.rfind("usage: hopcheck-cli [options] headers1|headers2|html URL\n", 0), 0u) << run.out;
            EXPECT_EQ(run.err, "");
        } else {
            // One line that names what is wrong, not the whole usage text.
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
            EXPECT_EQ(run.err.rfind("hopcheck-cli: ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find("try -h"), std::string::npos) << run.err;
        }
    }
}

TEST(CliArguments, HelpTextIsTheKnownOne) {
    // The whole text, byte for byte, with each way of asking for it.
    const std::string expected = test::ReadFile(HOPCHECK_HELP_TEXT);
    ASSERT_FALSE(expected.empty());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"check", "--help"}}) {
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(CliArguments, TheReadmeShowsTheHelpText) {
    // The README's copy of the help text is the whole text, in a block of its own.
    const std::string expected = test::ReadFile(HOPCHECK_HELP_TEXT);
    const std::string readme = test::ReadFile(HOPCHECK_README);
    ASSERT_FALSE(readme.empty());
    EXPECT_NE(readme.find("\n```\n" + expected + "```\n"), std::string::npos)
        << "README.md's help block differs from tests/app/cli_help.txt";
}

TEST(CliArguments, PortOutsideTheRangeIsRefused) {
    test::TLoopbackPeer peer;
    peer.Start();
    for (const std::string& port : {std::to_string(peer.Port() + 65536), std::string("99999999999")}) {
        SCOPED_TRACE(port);
        const TRun run = RunCli({"headers1", "http://127.0.0.1:" + port + "/"});
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "hopcheck-cli: port number " + port + " of the URL is outside 0 to 65535\n");
    }
    EXPECT_EQ(RunCli({"headers1", "http://127.0.0.1:65536/"}).status, 64);
}

}  // namespace
}  // namespace hopcheck
