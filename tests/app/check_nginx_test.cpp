// SPDX-License-Identifier: MIT
// The check command end to end: the built hopcheck-cli against nginx on loopback (the same
// lines in the same order under -j 1 and -j 32, the exit statuses), and the runner with real
// clients against a scripted peer that answers late.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/check/bulkcheck.h"
#include "app/check/bulkcheck_fetch.h"
#include "app/check/urllist.h"
#include "tests/app/check_results.h"
#include "tests/app/cli_run.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

using test::Columns;
using test::Lines;
using test::MaskMilliseconds;
using test::Quoted;
using test::ReadFile;
using test::TLoopbackPeer;
using test::TNginxServer;
using test::RunCliWith;
using test::TRun;

// Runs hopcheck-cli with Args and List as its standard input (at most 60 s).
TRun RunCheck(const std::vector<std::string>& Args, const std::string& List) {
    return RunCliWith(Args, {}, &List, 60);
}

// What one column of one result line holds: exactly Text, or, when Within, Text somewhere in it.
struct TColumnCheck {
    const char* Name;
    // Counted from 0, like Column. A result line has nine columns: URL, outcome number, outcome
    // word, status, redirects, final URL, milliseconds, socket error and error text, so Column 2
    // is the outcome word and Column 7 the socket error.
    size_t Line;
    size_t Column;
    std::string Text;
    // Rows that leave this out compare the whole column. The rows for error texts set it, so that
    // they pin only the part in brackets and not the words around it.
    bool Within = false;
};

// The ASSERT lines leave only this helper, not the test that called it: a line or column that is
// out of range skips the remaining rows of Checks, and the test goes on after the call.
void ExpectColumns(const std::vector<std::string>& Lines, const std::vector<TColumnCheck>& Checks) {
    for (const TColumnCheck& c : Checks) {
        // Puts the row's name into each failure message of this turn; without it a failure would
        // point at the shared lines below and not tell which row was meant.
        SCOPED_TRACE(c.Name);
        ASSERT_LT(c.Line, Lines.size());
        const std::vector<std::string> columns = Columns(Lines[c.Line]);
        ASSERT_LT(c.Column, columns.size()) << Lines[c.Line];
        if (c.Within)
            EXPECT_NE(columns[c.Column].find(c.Text), std::string::npos) << Lines[c.Line];
        else
            EXPECT_EQ(columns[c.Column], c.Text) << Lines[c.Line];
    }
}

// Runs the tests of the check command against one nginx that the whole suite shares. The server is
// started once, the outcome is kept in started_, and SetUp fails every test with the server's own
// error text when the start failed. The tests only read from the server, so they do not depend on
// each other's order.
class CheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The redirects build a chain of known length: /r3 goes to /r2, /r1 and /ok, which makes
        // three redirects, so /r2 has two and /r1 one. /nowhere is a 301 without a target, and
        // /loop leads to itself with a relative Location.
        server_ = std::make_unique<TNginxServer>(R"(
  server {
    listen 127.0.0.1:@PORT0@;
    server_tokens off;
    root @ROOT@;
    location = /ok { default_type text/plain; return 200 "fine\n"; }
    location = /missing { return 404; }
    location = /r1 { return 302 /ok; }
    location = /r2 { return 301 /r1; }
    location = /r3 { return 307 /r2; }
    location = /nowhere { return 301; }
    location = /loop { absolute_redirect off; return 302 /loop; }
    location = /see { return 303 /ok; }
  }
)");
        // 3 MiB, or 3145728 bytes: large enough to pass the 1000000 byte limit that one test sets,
        // and an exact number for the test that compares the counted body bytes.
        server_->WriteSizedFile("big.bin", 3 * 1024 * 1024);
        started_ = server_->Start();
    }
    // Ends the server with the suite rather than leaving it to the destruction of static objects
    // at program exit.
    static void TearDownTestSuite() { server_.reset(); }
    // A fatal failure in SetUp makes googletest skip the test body, so no test asks a server that
    // is not running for its port.
    void SetUp() override { ASSERT_TRUE(started_) << server_->Error(); }

    static std::string Url(const std::string& Path) { return "http://127.0.0.1:" + std::to_string(server_->Port()) + Path; }

    static std::unique_ptr<TNginxServer> server_;
    static bool started_;
};

std::unique_ptr<TNginxServer> CheckTest::server_;
bool CheckTest::started_ = false;

TEST_F(CheckTest, TheSameLinesInTheSameOrderUnderOneAndThirtyTwoJobs) {
    // Nothing listens on this port, so a connection to it is refused at once. That gives a network
    // error without any wait.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    // One URL for each kind of result, in the order of the want table below. The checks find the
    // expected row by position, so an entry added or moved here has to be added or moved there
    // too.
    const std::vector<std::string> one = {
        Url("/ok"), Url("/r1"), Url("/r3"), Url("/loop"), closed, "not a url", Url("/missing"),
        Url("/nowhere"), Url("/see"), Url("/big.bin"),
    };
    // The list starts with a UTF-8 byte order mark and a comment line, the entries have spaces
    // around them and CR LF ends, and every third round adds blank lines. None of this may give a
    // result: 12 rounds of 10 URLs must give exactly 120 lines. The escape \xBF ends at the # sign
    // because that is no hexadecimal digit.
    std::string list = "\xEF\xBB\xBF# a list saved with CR LF ends\r\n";
    for (int round = 0; round < 12; ++round)
        for (const std::string& u : one)
            list += "  " + u + " \r\n" + (round % 3 == 0 ? "\r\n" : "");

    // The two runs also cover two ways to name standard input, no argument here and "-" in the
    // next run, and two spellings of the jobs option.
    const TRun serial = RunCheck({"check", "-j", "1"}, list);
    const TRun parallel = RunCheck({"check", "--jobs=32", "-"}, list);
    // Status 1 is right for both runs, since the list holds URLs whose outcome is not ok.
    EXPECT_EQ(serial.status, 1) << serial.err;
    EXPECT_EQ(parallel.status, 1) << parallel.err;
    // The durations are the one column that may differ between two runs, so they are masked. The
    // rest must match byte for byte, the order of the lines included.
    EXPECT_EQ(MaskMilliseconds(parallel.out), MaskMilliseconds(serial.out));

    const std::vector<std::string> lines = Lines(serial.out);
    ASSERT_EQ(lines.size(), 120u) << serial.out;
    const std::string lp = "http://127.0.0.1:" + std::to_string(server_->Port());
    // URL, outcome, word, status, redirects, final URL, (ms), socket error, error text.
    const std::vector<std::vector<std::string>> want = {
        {Url("/ok"), "0", "ok", "200", "0", Url("/ok"), "*", "", ""},
        {Url("/r1"), "0", "ok", "200", "1", Url("/ok"), "*", "", ""},
        {Url("/r3"), "0", "ok", "200", "3", Url("/ok"), "*", "", ""},
        {Url("/loop"), "4", "too-many-redirects", "302", "20", Url("/loop"), "*", "", ""},
        {closed, "1", "network-error", "", "0", closed, "*", "10061", "Connection refused"},
        {"not a url", "3", "error", "", "", "", "", "", "not a URL"},
        {Url("/missing"), "0", "ok", "404", "0", Url("/missing"), "*", "", ""},
        {Url("/nowhere"), "2", "no-location", "301", "0", Url("/nowhere"), "*", "", ""},
        {Url("/see"), "0", "ok", "303", "0", Url("/see"), "*", "", ""},
        {Url("/big.bin"), "0", "ok", "200", "0", Url("/big.bin"), "*", "", ""},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> c = Columns(lines[i]);
        ASSERT_EQ(c.size(), 9u) << lines[i];
        const std::vector<std::string>& w = want[i % want.size()];
        // A "*" in the table stands for any whole number. It is checked here and then written into
        // the column, so that the whole line can be compared at once. The row of "not a url" has
        // an empty text instead, and there the column itself must be empty.
        if (!w[6].empty()) {
            EXPECT_FALSE(c[6].empty()) << lines[i];
            EXPECT_EQ(c[6].find_first_not_of("0123456789"), std::string::npos) << lines[i];
            c[6] = "*";
        }
        EXPECT_EQ(c, w) << "line " << i;
    }
    // The summary goes to standard error, so it does not mix with the result lines, and its counts
    // must not depend on the number of jobs.
    for (const TRun* run : {&serial, &parallel}) {
        EXPECT_NE(run->err.find("120 URLs in "), std::string::npos) << run->err;
        // Six of the ten URLs are ok (/ok, /r1, /r3, /missing, /see and /big.bin), and 6 times 12
        // rounds is 72. The other four have one outcome each, 12 times. The words follow the order
        // of the outcome numbers, 0 to 4.
        EXPECT_NE(run->err.find("ok 72, network-error 12, no-location 12, error 12, too-many-redirects 12"),
                  std::string::npos) << run->err;
        // Four URLs end with 200, which gives 48. The 24 without a status are the refused
        // connection and the line that is no URL, 12 of each.
        EXPECT_NE(run->err.find("status: 200 48, 301 12, 302 12, 303 12, 404 12, none 24\n"), std::string::npos)
            << run->err;
        // Not a terminal: no progress.
        EXPECT_EQ(run->err.find('\r'), std::string::npos);
    }
}

// A JSON document with what changes per run (every duration, the Date header) masked.
nlohmann::json WithoutTimes(nlohmann::json Doc) {
    // Doc is a copy, so the caller's document keeps its real times. A document without hops passes
    // through this loop unchanged.
    for (nlohmann::json& hop : Doc["hops"]) {
        // Only the values become null and the names stay, so two documents that differ in which
        // timings they hold still compare as different.
        for (auto& [name, value] : hop["timings_ms"].items())
            value = nullptr;
        // The rfind from position 0 is a test for a prefix: a header that merely contains "Date: "
        // further on is left alone.
        for (nlohmann::json& header : hop["headers"])
            if (header.get<std::string>().rfind("Date: ", 0) == 0)
                header = "Date: *";
    }
    // The report repeats the text format's line, whose seventh column is the duration. An empty
    // duration is not masked, so a document that has one never equals a document that has none.
    std::vector<std::string> columns = Columns(Doc["report"][0].get<std::string>());
    if (columns.size() == 9 && !columns[6].empty())
        columns[6] = "*";
    std::string line;
    // Puts the columns together again with a tab between them and none before the first.
    for (size_t i = 0; i < columns.size(); ++i)
        line += (i ? "\t" : "") + columns[i];
    Doc["report"][0] = line;
    return Doc;
}

TEST_F(CheckTest, JsonLinesOneDocumentPerURLTheSameUnderOneAndThirtyTwoJobs) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    // Six URLs, written eight times, make 48 documents. The checks after the loop pick documents
    // of the first round by their place here: a[2] is the refused URL, a[3] the loop and a[4] the
    // big file.
    const std::vector<std::string> urls = {Url("/r3"), "not a url", closed, Url("/loop"), Url("/big.bin"), Url("/nowhere")};
    std::string list;
    for (int round = 0; round < 8; ++round)
        for (const std::string& u : urls)
            list += u + "\n";
    const TRun text = RunCheck({"check"}, list);
    // The options stand before the command here and after it in the next run, once with separate
    // values and once with joined ones. Equal documents show that both forms are read alike.
    const TRun serial = RunCheck({"--format", "json", "check", "-j", "1"}, list);
    const TRun parallel = RunCheck({"check", "-j32", "--format=json"}, list);
    EXPECT_EQ(serial.status, 1) << serial.err;
    EXPECT_EQ(parallel.status, 1) << parallel.err;
    const std::vector<std::string> a = Lines(serial.out), b = Lines(parallel.out), t = Lines(text.out);
    // The sizes are checked before the loop because it indexes a and b with the same i. The text
    // run is read with at() instead, which throws when a line is missing.
    ASSERT_EQ(a.size(), 48u) << serial.out;
    ASSERT_EQ(b.size(), 48u);
    for (size_t i = 0; i < a.size(); ++i) {
        const nlohmann::json doc = nlohmann::json::parse(a[i]);
        // Parsing each line by itself also shows that a document takes exactly one line, as a
        // reader of JSON lines needs.
        EXPECT_EQ(WithoutTimes(doc), WithoutTimes(nlohmann::json::parse(b[i]))) << i;
        const std::vector<std::string> c = Columns(doc["report"][0].get<std::string>());
        ASSERT_EQ(c.size(), 9u);
        EXPECT_EQ(doc["command"], "check");
        EXPECT_EQ(doc["url"], urls[i % urls.size()]);
        EXPECT_EQ(std::to_string(doc["outcome"].get<int>()), c[1]);
        EXPECT_EQ(doc["outcome_text"], c[2]);
        // The document's report is the line the text format writes.
        std::vector<std::string> plain = Columns(t.at(i));
        // The plain line comes from another run with its own duration, so that one column is taken
        // over before the two are compared.
        plain[6] = c[6];
        EXPECT_EQ(plain, c) << i;
        if (c[4].empty()) {
            EXPECT_TRUE(doc["hops"].empty()) << a[i];  // no URL: nothing requested
        } else {
            // Each redirect followed adds a hop to the first request: /r3 has 3 redirects and 4
            // hops, /loop has 20 and 21. The refused connection has 0 redirects and still one hop,
            // which carries the error.
            EXPECT_EQ(doc["hops"].size(), static_cast<size_t>(std::stoi(c[4]) + 1)) << a[i];
            EXPECT_EQ(doc["final_url"], c[5]);
        }
    }
    const nlohmann::json big = nlohmann::json::parse(a[4]);
    EXPECT_EQ(big["hops"][0]["body_bytes"], 3 * 1024 * 1024);  // counted, not kept
    EXPECT_EQ(big["hops"][0]["status"], 200);
    const nlohmann::json loop = nlohmann::json::parse(a[3]);
    EXPECT_EQ(loop["outcome_text"], "too-many-redirects");
    EXPECT_FALSE(loop["loop"].is_null());
    const nlohmann::json refused = nlohmann::json::parse(a[2]);
    // A failed connection is kept as a hop with an error code and a null status, so a reader can
    // tell "no answer" from an answer with some status.
    EXPECT_EQ(refused["hops"][0]["error"]["code"], 10061);
    EXPECT_TRUE(refused["hops"][0]["status"].is_null());
}

TEST_F(CheckTest, OptionsOfTheTwinApplyToEveryRequest) {
    // -A and -H reach every request of every URL; --max-redirs bounds each chain.
    TLoopbackPeer peer;
    const std::string redirect = "HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n";
    // One Accept for each URL is enough: with --max-redirs 0 the first 302 ends the chain, so /b
    // is never requested. The answer has no Content-Length, and closing the connection ends its
    // body.
    peer.Accept().ReadUntil("\r\n\r\n").Send(redirect).Close();
    peer.Accept().ReadUntil("\r\n\r\n").Send(redirect).Close();
    peer.Start();
    const std::string base = "http://127.0.0.1:" + peer.PortText();
    const TRun run = RunCheck({"-A", "checker/1", "-H", "X-Run: 7", "--max-redirs", "0", "check", "-j", "1"},
                              base + "/a\n" + base + "/c\n");
    // The peer's script has to be over before its recorded requests are read below.
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    ExpectColumns(lines, {
                             {"/a: outcome", 0, 2, "too-many-redirects"},
                             {"/c: outcome", 1, 2, "too-many-redirects"},
                         });
    const std::vector<std::string> requests = peer.ReceivedPerConnection();
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& r : requests) {
        // The texts end in CR LF so that the whole header line is compared, and a longer value
        // such as checker/10 would not pass.
        EXPECT_NE(r.find("User-Agent: checker/1\r\n"), std::string::npos) << r;
        EXPECT_NE(r.find("X-Run: 7\r\n"), std::string::npos) << r;
    }
}

TEST_F(CheckTest, MaxTimeHoldsForEachURLAndMaxFilesizeForEachBody) {
    // One worker: the URLs after the silent one start when its time is up, and still have
    // all of theirs.
    TLoopbackPeer silent;
    // Set above the 10 s pause in the script that follows.
    silent.StepTimeoutMs = 20000;
    silent.Accept().ReadUntil("\r\n\r\n").Pause(10000).Close();
    silent.Start();
    const std::string list = "http://127.0.0.1:" + silent.PortText() + "/\n" + Url("/ok") + "\n" + Url("/r2") + "\n" +
                             Url("/big.bin") + "\n";
    // 0.4 is in seconds. With one worker the URLs run one after the other, so if the time were
    // counted for the whole run, the first URL would use it up and /ok, /r2 and /big.bin would
    // fail as well. The size limit likewise must not touch the small bodies.
    const TRun run = RunCheck({"-m", "0.4", "--max-filesize", "1000000", "check", "-j", "1"}, list);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    ExpectColumns(lines, {
                             {"silent: outcome", 0, 2, "network-error"},
                             {"silent: socket error", 0, 7, "10060"},
                             {"silent: error text", 0, 8, "(maximum time reached)", true},
                             {"/ok: outcome", 1, 2, "ok"},
                             {"/r2: outcome", 2, 2, "ok"},
                             {"/r2: redirects", 2, 4, "2"},
                             // 3 MiB against a limit of 1,000,000 bytes.
                             {"big: outcome", 3, 2, "network-error"},
                             {"big: socket error", 3, 7, "10040"},
                             {"big: error text", 3, 8, "(maximum file size exceeded)", true},
                         });
    // Column 6 holds milliseconds. The silent URL must have used close to its 400 ms, and 350
    // leaves some room for rounding and timers. A lower number would mean that it failed for
    // another reason.
    EXPECT_GE(std::stoi(Columns(lines[0])[6]), 350);
}

TEST_F(CheckTest, EveryURLGoesThroughTheProxyGiven) {
    // A scripted plain proxy answers both URLs; it sees each as an absolute request target.
    TLoopbackPeer proxy;
    // The answer comes from the proxy itself. Names under .invalid never resolve, so a status of
    // 200 also shows that the client left the names to the proxy and did not look them up.
    for (int i = 0; i < 2; ++i)
        proxy.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
    proxy.Start();
    // One job keeps the requests in the list's order, which the comparison by index further down
    // relies on.
    const TRun run = RunCheck({"-x", "http://127.0.0.1:" + proxy.PortText(), "check", "-j", "1"},
                              "http://one.invalid/a\nhttp://two.invalid/b\n");
    ASSERT_TRUE(proxy.Wait());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    ExpectColumns(lines, {
                             {"one.invalid: status", 0, 3, "200"},
                             {"two.invalid: status", 1, 3, "200"},
                         });
    const std::vector<std::string> requests = proxy.ReceivedPerConnection();
    // A request through a plain proxy names the whole URL, here with the port written out even
    // though 80 is the default for http.
    const std::string requestLines[] = {"GET http://one.invalid:80/a HTTP/1.0\r\n",
                                        "GET http://two.invalid:80/b HTTP/1.0\r\n"};
    ASSERT_EQ(requests.size(), std::size(requestLines));
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].rfind(requestLines[i], 0), 0u) << requests[i];
}

// Runs hopcheck-cli check with Args under the open-file limits Soft and Hard (at most 60 s).
TRun RunCheckWithFileLimit(int Soft, int Hard, const std::vector<std::string>& Args, const std::string& List) {
    // This has to be an array and not a pointer to a literal, because mkdtemp writes the chosen
    // name over the X characters.
    char dir[] = "/tmp/hopcheck-cli-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return {};
    const std::string base = dir;
    std::ofstream(base + "/in", std::ios::binary) << List;
    // The limits are set in a child shell, so the test process keeps its own. The soft limit goes
    // down first, because a hard limit below the current soft one would be refused. The exec puts
    // timeout in the shell's place, and the limits carry over to the program it starts.
    std::string command = "ulimit -Sn " + std::to_string(Soft) + " && ulimit -Hn " + std::to_string(Hard) +
                          " && exec timeout 60 '" + std::string(HOPCHECK_CLI_PATH) + "' check";
    // The arguments stand in single quotes within a text that is itself in double quotes for sh
    // -c. Args must therefore be plain words, without quotes, dollar signs or backslashes.
    for (const std::string& arg : Args) command += " '" + arg + "'";
    command += " >" + base + "/out 2>" + base + "/err <" + base + "/in";
    const int raw = std::system(("sh -c \"" + command + "\"").c_str());
    TRun run;
    // A shell ended by a signal has no exit status; -1 keeps that apart from every status the
    // program can return.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = test::ReadFile(base + "/out");
    run.err = test::ReadFile(base + "/err");
    EXPECT_EQ(std::system(("rm -rf " + base).c_str()), 0);
    return run;
}

// With -v each URL's hops are traced on standard error just before its result line, in the
// list's order whatever the workers' order; standard output is as without -v.
TEST_F(CheckTest, VerboseTracesEachURLJustBeforeItsLine) {
    const std::vector<std::string> urls = {Url("/r2"), Url("/ok"), "not a url", Url("/loop"), Url("/r1")};
    std::string list;
    for (const std::string& u : urls) list += u + "\n";
    // The run without -v is the measure for the other one: the trace may change neither the exit
    // status nor standard output.
    const TRun plain = RunCheck({"check", "-j", "4"}, list);
    const TRun verbose = RunCheck({"check", "-v", "-j", "4"}, list);
    EXPECT_EQ(verbose.status, plain.status) << verbose.err;
    EXPECT_EQ(MaskMilliseconds(verbose.out), MaskMilliseconds(plain.out));

    // Both streams in one: each result line right after the trace of its URL.
    char dir[] = "/tmp/hopcheck-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string base = dir;
    std::ofstream(base + "/in", std::ios::binary) << list;
    const std::string command = "exec timeout 60 '" + std::string(HOPCHECK_CLI_PATH) + "' check -v -j 4 <" + base +
                                "/in >" + base + "/both 2>&1";
    // std::system gives a wait status with the exit code in the bits above the lowest eight, so
    // the shift yields the 1 that this list must end with. In the command the redirection to the
    // file comes before 2>&1, so both streams share one file position and their lines stay in the
    // order they were written.
    ASSERT_EQ(std::system(("sh -c \"" + command + "\"").c_str()) >> 8, 1);
    const std::vector<std::string> both = Lines(ReadFile(base + "/both"));
    EXPECT_EQ(std::system(("rm -rf " + base).c_str()), 0);
    std::vector<std::string> traced;  // per result line, the first hop of the trace before it
    std::string first;
    size_t results = 0;
    for (const std::string& line : both) {
        // Hop 0 opens the trace of a URL, and later hops of a chain do not match. "* Hop 0: GET "
        // has 13 characters, so what follows is the URL requested first.
        if (line.rfind("* Hop 0: GET ", 0) == 0) {
            EXPECT_EQ(first, "") << "a second trace before a result line";
            first = line.substr(13);
        } else if (Columns(line).size() == 9) {
            // A line with nine columns is a result. The trace collected since the last result must
            // belong to this URL; "not a url" is never requested, so nothing may have been traced
            // for it. Clearing first then starts the next pair.
            EXPECT_EQ(first, urls[results] == "not a url" ? "" : urls[results]) << line;
            first.clear();
            ++results;
        }
    }
    EXPECT_EQ(results, urls.size());
    // The loop's line, and the hops of the two-redirect chain.
    const std::string err = verbose.err;
    // /r2 goes to /r1 and then to /ok, so its third request, hop 2, is for /ok.
    EXPECT_NE(err.find("* Hop 2: GET " + Url("/ok")), std::string::npos) << err;
    EXPECT_NE(err.find("* Redirect loop: "), std::string::npos) << err;
}

// The open-file limit is raised as far as the hard limit for the workers asked for; a -j
// the hard limit cannot serve is refused with the numbers, before anything is checked.
TEST_F(CheckTest, TheOpenFileLimitIsRaisedForTheJobsOrTheJobsRefused) {
    const std::string list = Url("/ok") + "\n" + Url("/r1") + "\n";
    // The number in the refusal below fits four files for each job plus 64: 4 times 4096 plus 64
    // is 16448. By the same sum 280 jobs need 1184, which is above the soft limit of 64 but still
    // within the hard limit of 1200.
    const TRun raised = RunCheckWithFileLimit(64, 1200, {"-j", "280"}, list);
    EXPECT_EQ(raised.status, 0) << raised.err;
    EXPECT_EQ(Lines(raised.out).size(), 2u);
    const TRun refused = RunCheckWithFileLimit(64, 1200, {"-j", "4096"}, list);
    EXPECT_EQ(refused.status, 64);
    // No result line at all shows that the refusal comes before the first check, not after some of
    // them.
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("-j 4096 needs about 16448 open files, and the system allows 1200"), std::string::npos)
        << refused.err;
}

// With --per-host 1 every URL of the one host is checked, one at a time, in the list's order.
TEST_F(CheckTest, PerHostOneKeepsTheListsOrder) {
    std::string list;
    // The number in the query makes each URL different, so a swap of two lines would show. nginx
    // leaves the query out when it picks a location, so /ok and /r1 still answer.
    for (int i = 0; i < 40; ++i) list += Url(i % 2 ? "/ok" : "/r1") + "?n=" + std::to_string(i) + "\n";
    const TRun one = RunCheck({"check", "-j", "16", "--per-host", "1"}, list);
    // The same list without the limit must also be complete; here only the count is compared.
    const TRun all = RunCheck({"check", "-j", "16"}, list);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::vector<std::string> lines = Lines(one.out);
    ASSERT_EQ(lines.size(), 40u);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Columns(lines[i]).at(0), Url(i % 2 ? "/ok" : "/r1") + "?n=" + std::to_string(i));
    EXPECT_EQ(Lines(all.out).size(), 40u);
}

TEST_F(CheckTest, ExitStatuses) {
    const std::string ok = Url("/ok") + "\n" + Url("/r2") + "\n";
    // One command line with its list, the exit status it must give and a piece of text that must
    // appear on standard error.
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        std::string List;
        int Status;
        const char* Err;  // a text standard error holds
    };
    // The statuses are 0 when every outcome is ok, 1 when some is not, 64 for a wrong command line
    // and 66 for a list that cannot be read. The row with 4096 jobs needs about 16448 open files,
    // so the hard limit of the machine that runs the tests has to allow that many.
    const TCase cases[] = {
        {"all ok", {"check"}, ok, 0, "2 URLs in "},
        {"all ok from -", {"check", "-j4", "-"}, ok, 0, "2 URLs in "},
        {"empty list", {"check"}, "", 0, "0 URLs in "},
        {"a 404 is ok", {"check"}, Url("/missing") + "\n", 0, "status: 404 1"},
        {"one bad line", {"check"}, ok + "x\n", 1, "error 1"},
        {"one over-long line", {"check"}, ok + "http://a/" + std::string(70000, 'a') + "\n", 1, "error 1"},
        {"no such file", {"check", "/nonexistent/list"}, "", 66, "cannot read /nonexistent/list"},
        {"a folder", {"check", "/tmp"}, "", 66, "cannot read /tmp"},
        {"jobs 0", {"check", "-j", "0"}, ok, 64, "option --jobs: 0 is no number from 1 to 4096"},
        {"jobs 4097", {"check", "--jobs", "4097"}, ok, 64, "option --jobs: 4097 is no number"},
        {"jobs 10000", {"check", "--jobs", "10000"}, ok, 64, "option --jobs: 10000 is no number"},
        {"jobs word", {"check", "-j", "many"}, ok, 64, "option --jobs: many is no number"},
        {"jobs missing", {"check", "-j"}, ok, 64, "--jobs"},
        {"jobs 256", {"check", "-j256"}, ok, 0, "2 URLs in "},
        {"jobs 4096", {"check", "-j4096"}, ok, 0, "2 URLs in "},
        {"per host 1", {"check", "--per-host", "1"}, ok, 0, "2 URLs in "},
        {"per host 0", {"check", "--per-host=0"}, ok, 0, "2 URLs in "},
        {"per host 4097", {"check", "--per-host", "4097"}, ok, 64, "option --per-host: 4097 is no number from 0 to 4096"},
        {"per host word", {"check", "--per-host", "x"}, ok, 64, "option --per-host: x is no number"},
        {"per host without check", {"headers2", "--per-host", "2", "http://127.0.0.1:1/"}, "", 64,
         "option --per-host works with check only"},
        {"verbose", {"check", "-v"}, ok, 0, "* Hop 0: GET "},
        {"verbose with summary", {"summary", "-v"}, ok, 64, "option -v cannot be used with summary"},
        {"bad format", {"check", "--format", "xml"}, ok, 64, "option --format: xml"},
        {"unknown option", {"check", "--nope"}, ok, 64, "unknown option --nope"},
        {"two files", {"check", "a", "b"}, ok, 64, "unexpected argument b"},
        {"jobs without check", {"headers2", "-j", "2", "http://127.0.0.1:1/"}, "", 64, "option --jobs works with check only"},
        {"options after the list", {"check", "-", "-j2", "-k"}, ok, 0, "2 URLs in "},
    };
    for (const TCase& c : cases) {
        const TRun run = RunCheck(c.Args, c.List);
        EXPECT_EQ(run.status, c.Status) << c.Name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.Err), std::string::npos) << c.Name << "\n" << run.err;
        // A wrong command line or an unreadable list must leave standard output empty, so a
        // program that reads the results never gets half a run.
        if (c.Status == 64 || c.Status == 66) {
            EXPECT_EQ(run.out, "") << c.Name;
        }
    }
    // The line begins like a URL but is over the length limit, so it is reported as an error, and
    // its first column holds only the first UrlListLongLineKept characters instead of the 70000.
    const TRun longLine = RunCheck({"check"}, "http://a/" + std::string(70000, 'a') + "\n");
    const std::vector<std::string> c = Columns(Lines(longLine.out).at(0));
    ASSERT_EQ(c.size(), 9u);
    EXPECT_EQ(c[0].size(), UrlListLongLineKept);
    EXPECT_EQ(c[1], "3");
    EXPECT_EQ(c[8], "not a URL");
}

TEST_F(CheckTest, AClosedStandardOutputEndsTheRunWith74) {
    char dir[] = "/tmp/hopcheck-check-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string base = dir;
    {
        // 5000 URLs keep the program writing long after head has gone; with a short list the
        // output could be finished before the pipe breaks.
        std::ofstream list(base + "/in");
        for (int i = 0; i < 5000; ++i)
            list << Url("/ok") << "?" << i << "\n";
    }
    // head takes the first line and goes; later writes fail.
    const std::string command = "( timeout 30 " + Quoted(HOPCHECK_CLI_PATH) + " check " + base + "/in 2>" + base +
                                "/err; echo $? >" + base + "/status ) | head -n 1 >" + base + "/out";
    // The status of a pipeline is that of its last command, here head. The program's own status is
    // therefore written to a file by the echo inside the brackets and read from there.
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string status = ReadFile(base + "/status");
    const std::string err = ReadFile(base + "/err");
    EXPECT_EQ(Lines(ReadFile(base + "/out")).size(), 1u);
    EXPECT_EQ(std::system(("rm -rf " + base).c_str()), 0);
    // The number shows that the program noticed the failed write and ended by itself; a death by
    // SIGPIPE would have left a different status.
    EXPECT_EQ(status, "74\n") << err;
    EXPECT_NE(err.find("the results could not be written"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped: "), std::string::npos) << err;
}

TEST_F(CheckTest, AWorkerKeepsItsConnectionWithHttp11ButNoCookies) {
    // Two URLs of one peer on one connection, with --http1.1 and one worker; the cookie the
    // first answer sets does not go out with the second request.
    TLoopbackPeer peer;
    // The Content-Length tells the client where the body ends while the connection stays open.
    // Without it only a close would end the body, and there would be no connection left to use
    // again.
    const std::string answer1 = "HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 2\r\n\r\nok";
    const std::string answer2 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // There is a single Accept, and both requests are read on it. A client that opened a second
    // connection would never send what the script waits for, and Wait below would report it.
    peer.Accept().ReadUntil("\r\n\r\n").Send(answer1).ReadCount(1).ReadUntil("\r\n\r\n").Send(answer2).ReadToClose();
    peer.Start();
    const std::string base = "http://127.0.0.1:" + peer.PortText();
    const TRun run = RunCheck({"check", "-j", "1", "--http1.1"}, base + "/a\n" + base + "/b\n");
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(peer.Connections(), 1);
    const std::string received = peer.Received();
    EXPECT_NE(received.find("GET /a HTTP/1.1\r\n"), std::string::npos) << received;
    EXPECT_NE(received.find("GET /b HTTP/1.1\r\n"), std::string::npos) << received;
    // Received holds the bytes of both requests, so the one search covers the second request,
    // where the cookie could have come back.
    EXPECT_EQ(received.find("Cookie:"), std::string::npos) << received;
}

TEST_F(CheckTest, WithHttp11AConnectionWaitsForTheNextURLOfItsServer) {
    // One worker: a, b, a. The connection to a is kept while b is checked and serves the
    // third URL; each peer sees one connection.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    TLoopbackPeer a;
    // The script for a expects two requests on one connection, and the one for b a single request.
    // ReadToClose leaves it to the client to end the connection, so the peer is never the reason
    // for a new one.
    a.Accept().ReadUntil("\r\n\r\n").Send(answer).ReadCount(1).ReadUntil("\r\n\r\n").Send(answer).ReadToClose();
    a.Start();
    TLoopbackPeer b;
    b.Accept().ReadUntil("\r\n\r\n").Send(answer).ReadToClose();
    b.Start();
    const std::string list = "http://127.0.0.1:" + a.PortText() + "/1\nhttp://127.0.0.1:" + b.PortText() +
                             "/2\nhttp://127.0.0.1:" + a.PortText() + "/3\n";
    // With one worker the three URLs are checked strictly in turn, so the request to b really
    // falls between the two requests to a.
    const TRun run = RunCheck({"check", "-j", "1", "--http1.1"}, list);
    ASSERT_TRUE(a.Wait());
    ASSERT_TRUE(b.Wait());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 3u) << run.out;
    EXPECT_EQ(a.Connections(), 1);
    EXPECT_EQ(b.Connections(), 1);
    EXPECT_NE(a.Received().find("GET /3 HTTP/1.1\r\n"), std::string::npos) << a.Received();
}

TEST_F(CheckTest, ASlowEarlyURLDoesNotHoldBackLaterChecksOnlyTheirLines) {
    // The peer answers the first URL after 1.5 s; the nginx URLs behind it are checked
    // meanwhile and handed on after it, in order.
    TLoopbackPeer slow;
    slow.StepTimeoutMs = 10000;
    slow.Accept().ReadUntil("\r\n\r\n").Pause(1500).Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nslow").Close();
    slow.Start();
    const std::string slowUrl = "http://127.0.0.1:" + slow.PortText() + "/slow";

    std::string list = slowUrl + "\n";
    for (int i = 0; i < 40; ++i)
        list += Url(i % 2 ? "/ok" : "/r1") + "\n";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole list is written before anything reads the pipe. That works because about forty
    // short lines fit into the pipe's buffer; a much longer list would block here. Closing the
    // write end afterwards gives the reader its end of input.
    ASSERT_EQ(::write(fds[1], list.data(), list.size()), static_cast<ssize_t>(list.size()));
    ::close(fds[1]);

    using TClock = std::chrono::steady_clock;
    const TClock::time_point started = TClock::now();
    std::mutex mutex;
    std::map<std::string, double> endedAt;  // URL -> seconds after the start, first check's end
    std::vector<std::pair<std::string, double>> emitted;
    auto seconds = [&] { return std::chrono::duration<double>(TClock::now() - started).count(); };

    // The 8 has to match s.Jobs, since the worker numbers passed to Check are handed on to this
    // fetcher.
    auto fetcher = std::make_shared<TCheckFetcher>(TCheckFetchSettings{}, 8);
    TCheckRunSettings s;
    s.Jobs = 8;
    // Several workers call this at the same time. The lock is taken only after the fetch: it
    // guards the map, and held any earlier it would make the checks run one by one and spoil what
    // is measured.
    s.Check = [&](int Worker, const std::string& Url) {
        TCheckResult r = fetcher->Check(Worker, Url);
        std::lock_guard<std::mutex> lock(mutex);
        // emplace leaves an existing entry alone, so for a URL that is in the list twenty times
        // the time of the first check to end is kept.
        endedAt.emplace(Url, seconds());
        return r;
    };
    // Notes when each line is handed on, which is a different moment from the end of its check;
    // the test compares the two.
    s.Emit = [&](const TCheckResult& r) {
        EXPECT_EQ(r.Outcome, FR_Ok) << r.Url << " " << FailureText(r.Error);
        emitted.emplace_back(r.Url, seconds());
    };
    TUrlListReader reader(fds[0]);
    std::atomic<bool> stop{false};
    const TCheckSummary summary = RunBulkCheck(reader, s, stop);
    ::close(fds[0]);
    ASSERT_TRUE(slow.Wait());

    ASSERT_EQ(emitted.size(), 41u);
    EXPECT_EQ(emitted[0].first, slowUrl);
    for (size_t i = 1; i < emitted.size(); ++i) {
        // The slow URL takes place 0 and moves the others by one, so the parity is the reverse of
        // the loop that built the list: its i of 0 gave /r1, which is emitted[1].
        EXPECT_EQ(emitted[i].first, Url(i % 2 ? "/r1" : "/ok"));
        EXPECT_GE(emitted[i].second, emitted[0].second);
    }
    const double slowEnd = endedAt.at(slowUrl);
    // The peer waits 1.5 s; 1.4 allows for the inexact start of the clock. The two lines after it
    // ask that the quick URLs had ended at least a second earlier, which cannot hold if they
    // waited for the slow one.
    EXPECT_GE(slowEnd, 1.4);
    EXPECT_LT(endedAt.at(Url("/ok")), slowEnd - 1.0);
    EXPECT_LT(endedAt.at(Url("/r1")), slowEnd - 1.0);
    EXPECT_TRUE(summary.AllOk());
}

TEST_F(CheckTest, ProgressOnlyWhenStandardErrorIsATerminal) {
    // A peer that answers after 700 ms keeps the run going over a few progress turns.
    TLoopbackPeer slow;
    // The answer has no length and an empty body, and the close ends it.
    slow.Accept().ReadUntil("\r\n\r\n").Pause(700).Send("HTTP/1.0 200 OK\r\n\r\n").Close();
    slow.Start();
    char dir[] = "/tmp/hopcheck-check-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string base = dir;
    std::ofstream(base + "/in") << "http://127.0.0.1:" << slow.PortText() << "/\n" << Url("/ok") << "\n" << Url("/r1") << "\n";
    // script(1) gives the command a terminal; its standard output goes to a file.
    const std::string command = "timeout 30 script -qec " +
                                Quoted(Quoted(HOPCHECK_CLI_PATH) + " check -j 2 " + base + "/in >" + base + "/out") +
                                " /dev/null >" + base + "/tty";
    // The -e option of script passes on the exit status of the command it runs, so 0 here is the
    // program's own. The command is quoted twice, once for the path within it and once as the
    // single argument of -c. Its standard output goes to a file inside that command, so the
    // terminal's record holds only standard error.
    EXPECT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(slow.Wait());
    const std::string tty = ReadFile(base + "/tty");
    const std::string out = ReadFile(base + "/out");
    EXPECT_EQ(std::system(("rm -rf " + base).c_str()), 0);
    // While the first URL waits, the two behind it are done: "2/3" with their outcomes.
    EXPECT_NE(tty.find("\r2/3  "), std::string::npos) << tty;
    EXPECT_NE(tty.find("ok "), std::string::npos) << tty;
    // This sequence clears the terminal's line from the cursor to its end, so a shorter progress
    // text leaves nothing of a longer one behind.
    EXPECT_NE(tty.find("\033[K"), std::string::npos) << tty;
    EXPECT_NE(tty.find("3 URLs in "), std::string::npos) << tty;
    EXPECT_EQ(Lines(out).size(), 3u) << out;
    // Even with a terminal on standard error, the results must stay free of progress text.
    EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST_F(CheckTest, StopAllAbortsTheChecksInFlight) {
    // Two peers that accept and never answer, and a quick URL between them.
    TLoopbackPeer silent1, silent2;
    for (TLoopbackPeer* p : {&silent1, &silent2}) {
        p->StepTimeoutMs = 20000;
        // The pause of 15 s is far beyond the time the test allows, so a run that waited for the
        // peers would fail the last check.
        p->Accept().ReadUntil("\r\n\r\n").Pause(15000).Close();
        p->Start();
    }
    const std::string list = "http://127.0.0.1:" + silent1.PortText() + "/\n" + Url("/ok") + "\nhttp://127.0.0.1:" +
                             silent2.PortText() + "/\n";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], list.data(), list.size()), static_cast<ssize_t>(list.size()));
    ::close(fds[1]);

    auto fetcher = std::make_shared<TCheckFetcher>(TCheckFetchSettings{}, 4);
    std::atomic<int> ended{0};
    TCheckRunSettings s;
    // More jobs than URLs, so both silent checks and the quick one are in flight together and no
    // URL is left waiting for a worker.
    s.Jobs = 4;
    s.AbortWaitMs = 10000;  // the abort, not this wait, must end the checks
    s.Check = [&](int Worker, const std::string& Url) {
        TCheckResult r = fetcher->Check(Worker, Url);
        // Counted when Check has returned, for aborted checks too. A count of 3 at the end
        // therefore means that StopAll really brought both silent checks back.
        ++ended;
        return r;
    };
    // The lambda holds its own share of the fetcher, so the object lives as long as the settings
    // that may call it.
    s.AbortChecks = [fetcher] { fetcher->StopAll(); };
    std::vector<std::string> emitted;
    s.Emit = [&](const TCheckResult& r) { emitted.push_back(r.Url); };
    std::atomic<bool> stop{false};
    // Waits up to 5 s (500 times 10 ms) for the quick URL to end. The further 200 ms let its
    // result be recorded and the silent requests get under way, so that the stop finds one
    // finished check and two in flight.
    std::thread stopper([&] {
        for (int i = 0; i < 500 && ended.load() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    TUrlListReader reader(fds[0]);
    const auto started = std::chrono::steady_clock::now();
    const TCheckSummary summary = RunBulkCheck(reader, s, stop);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The thread uses ended and stop by reference, so it has to be over before they go out of
    // scope.
    stopper.join();
    ::close(fds[0]);
    EXPECT_TRUE(summary.Stopped);
    EXPECT_EQ(summary.Aborted, 2u);
    EXPECT_EQ(summary.Finished, 1u);
    // Both workers came back within AbortWaitMs, so none had to be left behind.
    EXPECT_FALSE(summary.WorkersLeft);
    EXPECT_TRUE(emitted.empty());  // the first URL never ended, so nothing behind it is written
    EXPECT_EQ(ended.load(), 3);
    // The time includes the stopper's own delay. 5 s is well below the 10 s of AbortWaitMs and the
    // peers' 15 s, so neither of those can have ended the run.
    EXPECT_LT(took, 5.0);
}

TEST_F(CheckTest, CtrlCPrintsTheFinishedPrefixAbortsTheRestAndExits130) {
    // The fourth URL's peer accepts and never answers; the later URLs are quick.
    TLoopbackPeer silent;
    silent.StepTimeoutMs = 20000;
    silent.Accept().ReadUntil("\r\n\r\n").Pause(15000).Close();
    silent.Start();
    std::string list = Url("/ok") + "\n" + Url("/r1") + "\n" + Url("/ok") + "\n";
    list += "http://127.0.0.1:" + silent.PortText() + "/silent\n";
    // These thirty URLs are quick, but their lines have to wait behind the silent one. They make
    // the difference between finished and written in the last check.
    for (int i = 0; i < 30; ++i)
        list += Url("/ok") + "\n";

    char dir[] = "/tmp/hopcheck-check-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string base = dir;
    std::ofstream(base + "/in", std::ios::binary) << list;
    // The program is spawned directly, without a shell or timeout between, so that pid is its own
    // and the signal reaches it. The file actions are carried out in the child and give it its
    // three standard streams.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, (base + "/in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, (base + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (base + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string path = HOPCHECK_CLI_PATH;
    std::string check = "check", jobs = "-j4";
    // argv needs pointers to writable characters and a null at its end. The strings above own the
    // text and have to live until the spawn has returned.
    char* argv[] = {&path[0], &check[0], &jobs[0], nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &files, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&files);

    // Wait until the three lines before the silent URL are out, then press Ctrl-C.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Looks at the output file until three lines are there. After 10 s it goes on anyway, and the
    // checks below then report what is missing.
    while (Lines(ReadFile(base + "/out")).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Gives the thirty later URLs time to end, since the last check expects them among the
    // finished ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    const std::string out = ReadFile(base + "/out");
    const std::string err = ReadFile(base + "/err");
    EXPECT_EQ(std::system(("rm -rf " + base).c_str()), 0);

    // The program has to catch the signal and exit by itself. 130 is 128 plus 2, the number of
    // SIGINT, the status a shell would show for a command ended by Ctrl-C.
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    EXPECT_EQ(WEXITSTATUS(raw), 130) << err;
    EXPECT_LT(took, 1.0);  // the checks in flight are aborted, not waited for
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    ExpectColumns(lines, {
                             {"first URL", 0, 0, Url("/ok")},
                             {"second URL", 1, 0, Url("/r1")},
                             {"third URL", 2, 0, Url("/ok")},
                         });
    // Every quick URL behind the silent one had ended (the window holds them all), the
    // silent one is aborted, nothing is left unstarted.
    EXPECT_NE(err.find("3 URLs in "), std::string::npos) << err;
    // Of 34 URLs the 3 before the silent one and the 30 behind it finished, which makes 33. Only
    // the first 3 are written, because the list's order does not let a line pass the silent URL.
    EXPECT_NE(err.find("stopped: 33 finished (3 written), 1 aborted, 0 not started"), std::string::npos) << err;
}

}  // namespace
}  // namespace hopcheck
