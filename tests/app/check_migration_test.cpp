// SPDX-License-Identifier: MIT
// A site move checked against a map of old to new URLs: the built hopcheck-cli against nginx
// on loopback with a map of a few hundred lines where every verdict occurs, the tenth column,
// the JSON documents, the counts, the exit statuses, and summary reading the results back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/check_results.h"
#include "tests/app/cli_run.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

using test::Columns;
using test::Lines;
using test::MaskMilliseconds;
using test::RunCliWith;
using test::TNginxServer;
using test::TRun;

// Drives the built command line program as a child with text on its stdin and checks its exit
// status, stdout and stderr. The migration tests first write a map of old and new URLs, run check
// over it against one nginx shared by the suite, then compare each output row with the verdict
// recorded when its line was written. The results are then fed to summary, which must arrive at
// the same counts. The retry test uses a scripted peer instead of nginx, and the summary tests use
// handwritten rows.
TRun RunWith(const std::vector<std::string>& Args, const std::string& Input) { return RunCliWith(Args, {}, &Input, 90); }

// The summary check writes on stderr, without its time: what summary prints.
std::string CountsOf(const std::string& Err) {
    // Times and rates differ from run to run, so the first line loses them: "300 URLs in 0.50 s
    // (600/s): ok 260" becomes "300 URLs: ok 260". The cut relies on "):" closing the rate. Status
    // and verdict lines pass unchanged and all else on stderr is dropped. A run over one URL
    // writes "1 URL in", which this search does not match.
    std::string out;
    for (const std::string& line : Lines(Err)) {
        const size_t in = line.find(" URLs in ");
        if (in != std::string::npos)
            out += line.substr(0, in) + " URLs" + line.substr(line.find("):") + 1) + "\n";
        else if (line.rfind("status: ", 0) == 0 || line.rfind("verdict: ", 0) == 0)
            out += line + "\n";
    }
    return out;
}

// One kind of map line: how the old URL and its expectation are written for number N (Base:
// the server's "http://127.0.0.1:PORT"), how many there are, and the verdict each gets.
struct TKind {
    // Describes the kind for the reader of the table; no assertion uses it.
    const char* Name;
    int Count;
    std::function<std::string(const std::string& Base, int N)> Line;
    // An empty string stands for a line without an expectation, whose tenth column is empty too.
    const char* Verdict;
};

// One nginx serves all tests of the suite. They only read from it, so they need no order among
// themselves, and the paths under /old/ and /stay/ decide which verdict a line can earn.
class MigrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // /old/two/N takes two redirects, through /old/moved/N to /new/N, so it ends at the right
        // page and fails only by its length. /old/gone/N sends a 301 with no target, and
        // /old/loop/ redirects to its own path until the client gives up.
        server_ = std::make_unique<TNginxServer>(R"(
  server {
    listen 127.0.0.1:@PORT0@;
    server_tokens off;
    location ~ ^/new/ { default_type text/plain; return 200 "new\n"; }
    location ~ ^/old/moved/(\d+)$ { return 301 /new/$1; }
    location ~ ^/old/temp/(\d+)$ { return 302 /new/$1; }
    location ~ ^/old/elsewhere/(\d+)$ { return 301 /new/home; }
    location ~ ^/old/two/(\d+)$ { return 301 /old/moved/$1; }
    location ~ ^/old/gone/(\d+)$ { return 301; }
    location ~ ^/old/loop/ { absolute_redirect off; return 302 $uri; }
    location ~ ^/stay/ { default_type text/plain; return 200 "stay\n"; }
  }
)");
        // The result is kept rather than asserted here, so that SetUp can fail each test with the
        // server's own error text.
        started_ = server_->Start();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(started_) << server_->Error(); }

    static std::string Base() { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

    // The map: every kind Count times, interleaved, and the verdict each line should get.
    static std::string Map(const std::vector<TKind>& Kinds, std::vector<std::string>& Verdicts) {
        // The comment line produces no result row, so row i of the output belongs to line i + 1 of
        // the map, while Verdicts[i] matches row i directly.
        std::string map = "# old\tnew\tfirst status\n";
        int most = 0;
        for (const TKind& k : Kinds)
            most = std::max(most, k.Count);
        // Each round writes one line of every kind that still has some left, so quick, failing and
        // redirected URLs sit side by side for the parallel workers. With AllKinds, rounds 0 to 4
        // hold all fourteen kinds and rounds 40 to 59 only the first.
        for (int n = 0; n < most; ++n) {
            for (const TKind& k : Kinds) {
                if (n >= k.Count)
                    continue;
                map += k.Line(Base(), n) + "\n";
                // Must stay paired with the line appended just above; the tests find a row's
                // verdict by position alone.
                Verdicts.push_back(k.Verdict);
            }
        }
        return map;
    }

    static std::unique_ptr<TNginxServer> server_;
    static bool started_;
};

std::unique_ptr<TNginxServer> MigrationTest::server_;
bool MigrationTest::started_ = false;

std::string N(int n) { return std::to_string(n); }

// Every kind of line a map has, with the verdict it earns.
std::vector<TKind> AllKinds(const std::string& Closed) {
    // The counts add up to 300 and are repeated in the expected totals of the big map test, so a
    // changed count or a new kind has to be carried over there. Together they give 150
    // as-expected, 30 each of wrong-status, wrong-target and chain-too-long, 40 failed and 20
    // without a verdict. The bad status "3O1" is spelled with the letter O.
    return {
        {"moved, status and target named", 60,
         [](const std::string& B, int n) { return B + "/old/moved/" + N(n) + "\t" + B + "/new/" + N(n) + "\t301"; },
         "as-expected"},
        {"moved, a path as the target", 40, [](const std::string& B, int n) { return B + "/old/moved/" + N(n) + "\t/new/" + N(n); },
         "as-expected"},
        {"moved, the target written otherwise", 20,
         [](const std::string& B, int n) {
             std::string upper = B;
             upper.replace(0, 4, "HTTP");
             return B + "/old/moved/" + N(n) + "\t" + upper + "/new/" + N(n) + "#top\t301";
         },
         "as-expected"},
        {"staying, no redirect", 20, [](const std::string& B, int n) { return B + "/stay/" + N(n) + "\t/stay/" + N(n) + "\t200"; },
         "as-expected"},
        {"temporary where permanent was wanted", 30,
         [](const std::string& B, int n) { return B + "/old/temp/" + N(n) + "\t/new/" + N(n) + "\t301"; }, "wrong-status"},
        {"a temporary one, no status asked", 10, [](const std::string& B, int n) { return B + "/old/temp/" + N(n) + "\t/new/" + N(n); },
         "as-expected"},
        {"to the home page", 30, [](const std::string& B, int n) { return B + "/old/elsewhere/" + N(n) + "\t/new/" + N(n) + "\t301"; },
         "wrong-target"},
        {"two hops", 30, [](const std::string& B, int n) { return B + "/old/two/" + N(n) + "\t/new/" + N(n) + "\t301"; },
         "chain-too-long"},
        {"no location", 15, [](const std::string& B, int n) { return B + "/old/gone/" + N(n) + "\t/new/" + N(n) + "\t301"; },
         "failed"},
        {"a loop", 5, [](const std::string& B, int n) { return B + "/old/loop/" + N(n) + "\t/new/" + N(n); }, "failed"},
        {"refused", 10, [Closed](const std::string&, int n) { return Closed + "old/" + N(n) + "\t/new/" + N(n); }, "failed"},
        {"no URL", 5, [](const std::string&, int n) { return "ftp://127.0.0.1/" + N(n) + "\t/new/" + N(n); }, "failed"},
        {"a bad expected status", 5, [](const std::string& B, int n) { return B + "/old/moved/" + N(n) + "\t/new/" + N(n) + "\t3O1"; },
         "failed"},
        {"no expectation", 20, [](const std::string& B, int n) { return B + "/old/moved/" + N(n); }, ""},
    };
}

TEST_F(MigrationTest, AMapOfAFewHundredLinesGetsEveryVerdictInItsTenthColumn) {
    // Nothing is expected to listen on this port, so the "refused" lines end as network errors.
    // The slash at the end is needed because the kind appends "old/N" directly.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    std::vector<std::string> verdicts;
    const std::string map = Map(AllKinds(closed), verdicts);
    ASSERT_EQ(verdicts.size(), 300u);
    // The same map with sixteen workers and with one must give the same rows in the same order,
    // which holds only if results are written in input order however the fetches finish. Only the
    // milliseconds are masked. The second run also names stdin as "-", the first leaves it out.
    const TRun run = RunWith({"check", "-j", "16"}, map);
    const TRun serial = RunWith({"check", "-j", "1", "-"}, map);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(MaskMilliseconds(run.out), MaskMilliseconds(serial.out));

    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), verdicts.size()) << run.out;
    std::map<std::string, int> seen;
    // Every row has ten columns here, even those without an expectation, because the first line of
    // the map already carries one.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> c = Columns(lines[i]);
        ASSERT_EQ(c.size(), 10u) << lines[i];
        EXPECT_EQ(c[9], verdicts[i]) << lines[i];
        EXPECT_EQ(c[0].find('\t'), std::string::npos);
        ++seen[c[9]];
        // The first column is the old URL alone.
        EXPECT_EQ(c[0], Columns(Lines(map)[i + 1])[0]);
    }
    // The empty string checks that the lines without an expectation were seen as well.
    for (const char* v : {"as-expected", "wrong-status", "wrong-target", "chain-too-long", "failed", ""})
        EXPECT_GT(seen[v], 0) << v;
    EXPECT_EQ(seen["as-expected"], 150);
    // A bad expectation is named, and nothing was fetched for it.
    bool namedBad = false;
    // Looks the row up by its message in the ninth column. Its redirect count is empty, not 0,
    // which sets it apart from a URL that was tried and failed.
    for (const std::string& line : lines) {
        const std::vector<std::string> c = Columns(line);
        if (c[8].find("bad expectation: the expected status 3O1") != std::string::npos) {
            namedBad = true;
            EXPECT_EQ(c[1], "3");
            EXPECT_EQ(c[4], "");
        }
    }
    EXPECT_TRUE(namedBad);

    // Worked out from the kinds: the 260 ok are the 300 less 10 refused, 15 without a location, 5
    // loops and 10 errors (5 ftp URLs and 5 bad statuses). The 20 with status none are the refused
    // ones and the errors. A wrong verdict does not make the outcome less than ok, since the page
    // itself was fetched.
    const std::string counts =
        "300 URLs: ok 260, network-error 10, no-location 15, error 10, too-many-redirects 5\n"
        "status: 200 260, 301 15, 302 5, none 20\n"
        "verdict: as-expected 150, failed 40, wrong-status 30, wrong-target 30, chain-too-long 30, no expectation 20\n";
    EXPECT_EQ(CountsOf(run.err), counts) << run.err;

    // summary sums the results back to the same counts, from the lines or from JSON Lines;
    // with a failing line its status is 1.
    const TRun summed = RunWith({"summary"}, run.out);
    EXPECT_EQ(summed.status, 1) << summed.err;
    EXPECT_EQ(summed.out, counts);
    const TRun json = RunWith({"--format", "json", "check", "-j", "16"}, map);
    EXPECT_EQ(json.status, 1) << json.err;
    const std::vector<std::string> docs = Lines(json.out);
    ASSERT_EQ(docs.size(), lines.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        const nlohmann::json doc = nlohmann::json::parse(docs[i]);
        // A document without an expectation leaves the verdict out altogether, and its report row
        // has nine columns, unlike the padded ten of the text output.
        if (verdicts[i].empty()) {
            EXPECT_FALSE(doc.contains("verdict")) << docs[i];
            EXPECT_EQ(Columns(doc["report"][0].get<std::string>()).size(), 9u);
            continue;
        }
        EXPECT_EQ(doc["verdict"], verdicts[i]) << docs[i];
        const std::vector<std::string> report = Columns(doc["report"][0].get<std::string>());
        ASSERT_EQ(report.size(), 10u);
        EXPECT_EQ(report[9], verdicts[i]);
        if (verdicts[i] == "wrong-target") {
            EXPECT_NE(doc["expected"]["url"], doc["final_url"]);
        }
        // The verdict is about the first hop's 302, not about the 200 the chain ends with.
        if (verdicts[i] == "wrong-status") {
            EXPECT_EQ(doc["expected"]["status"], 301);
            EXPECT_EQ(doc["hops"][0]["status"], 302);
        }
    }
    const TRun summedJson = RunWith({"summary", "-"}, json.out);
    EXPECT_EQ(summedJson.status, 1);
    EXPECT_EQ(summedJson.out, counts);
}

TEST_F(MigrationTest, AMapAllAsExpectedExitsZeroAndTheRedirectsAllowedAreAnOption) {
    // Thirty pairs: one line that needs a single redirect and one that needs two, both with the
    // right target and first status, so only the allowed length can separate them.
    std::string map;
    for (int n = 0; n < 30; ++n)
        map += Base() + "/old/moved/" + N(n) + "\t/new/" + N(n) + "\t301\n" + Base() + "/old/two/" + N(n) + "\t/new/" + N(n) +
               "\t301\n";
    // Without the option one redirect is allowed, so half of the map is too long and the exit
    // status is 1 although every page was fetched.
    const TRun strict = RunWith({"check"}, map);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("verdict: as-expected 30, chain-too-long 30\n"), std::string::npos) << strict.err;
    const TRun two = RunWith({"check", "--max-redirects-expected", "2"}, map);
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.err.find("verdict: as-expected 60\n"), std::string::npos) << two.err;
    const TRun summed = RunWith({"summary"}, two.out);
    EXPECT_EQ(summed.status, 0) << summed.err;
    EXPECT_EQ(summed.out, "60 URLs: ok 60\nstatus: 200 60\nverdict: as-expected 60\n");
    // With zero allowed, a page that stays put still passes and even a single redirect is too
    // long. This run also covers the form with "=".
    const TRun none = RunWith({"check", "--max-redirects-expected=0"}, Base() + "/stay/1\t/stay/1\n" + Base() + "/old/moved/1\t/new/1\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("verdict: as-expected 1, chain-too-long 1\n"), std::string::npos) << none.err;

    // Above the range, not a number, negative and empty: each is refused as a usage error before
    // any result is written.
    for (const char* bad : {"51", "x", "-1", ""}) {
        const TRun refused = RunWith({"check", "--max-redirects-expected", bad}, map);
        EXPECT_EQ(refused.status, 64) << bad;
        EXPECT_EQ(refused.out, "") << bad;
    }
    // Options of check alone, given to another command.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--max-redirects-expected", "2", "headers1", Base() + "/stay/1"},
             {"--format", "html", "headers2", Base() + "/stay/1"},
             {"--format=html", "summary"}}) {
        // The empty input makes sure that the refusal comes from the arguments and not from
        // something read.
        const TRun elsewhere = RunWith(args, "");
        EXPECT_EQ(elsewhere.status, 64) << args[0];
        EXPECT_EQ(elsewhere.out, "");
        EXPECT_NE(elsewhere.err.find("; try -h\n"), std::string::npos) << elsewhere.err;
    }
}

TEST_F(MigrationTest, TheTenthColumnStartsWithTheFirstExpectationAndAPlainListKeepsNine) {
    // Neither list has a failing URL, so each case below exits with 0 and only the column count
    // varies.
    const std::string plain = Base() + "/stay/1\n" + Base() + "/old/moved/2\n";
    const std::string mapped = Base() + "/old/moved/3\t/new/3\n";
    struct TCase {
        const char* Name;
        std::string List;
        std::vector<size_t> Widths;
        int Status;
    };
    // Rows already written cannot be widened later, so plain lines ahead of the first expectation
    // keep nine columns and everything after it gets ten. In "plain first" that gives 9, 9, then
    // 10 three times. A comment yields no row and does not count as a plain line.
    const TCase cases[] = {
        {"plain", plain, {9, 9}, 0},
        {"map first", mapped + plain, {10, 10, 10}, 0},
        {"plain first", plain + mapped + plain, {9, 9, 10, 10, 10}, 0},
        {"a comment before the map", "# moved pages\n" + mapped + plain, {10, 10, 10}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = RunWith({"check", "-j", "4"}, c.List);
        EXPECT_EQ(run.status, c.Status) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), c.Widths.size()) << run.out;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(Columns(lines[i]).size(), c.Widths[i]) << lines[i];
        // Once the rows have ten columns they stay that way, so the last width tells whether any
        // line had an expectation and thus whether a verdict line is due.
        EXPECT_EQ(run.err.find("verdict:") != std::string::npos, c.Widths.back() == 10) << run.err;
    }
}

// With --retry the first hop's status is that of its last try: a 503 tried again into the
// expected 301 is as expected.
TEST(MigrationRetry, TheFirstHopsStatusIsItsLastTrys) {
    // The peer answers three connections in this order: the first try, its retry and the
    // redirect's target. Each closes after its answer, so the client must connect anew, and
    // "Retry-After: 0" asks for no wait before the retry.
    test::TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 503 Busy\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n").Close();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 301 Moved\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n").Close();
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
    peer.Start();
    const TRun run = RunWith({"check", "--retry", "1"}, "http://127.0.0.1:" + peer.PortText() + "/old\t/new\t301\n");
    // Fails unless the whole script was played, so a run that skipped the retry or the redirect
    // cannot pass.
    EXPECT_TRUE(peer.Wait());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> c = Columns(lines[0]);
    ASSERT_EQ(c.size(), 10u) << lines[0];
    // The status column holds the end of the chain, 200, while the verdict compares the 301 of the
    // first hop. Had the 503 been taken as the first status, the row would be wrong-status.
    EXPECT_EQ(c[3], "200");
    EXPECT_EQ(c[9], "as-expected") << lines[0];
}

TEST(Summary, ExitStatusesAndWhatItRefuses) {
    // Rows as check writes them for a plain list, with nine columns. In the failed row the status
    // is empty, which summary counts as "none".
    const std::string ok = "http://a/\t0\tok\t200\t0\thttp://a/\t5\t\t\n";
    const std::string refused = "http://b/\t1\tnetwork-error\t\t0\thttp://b/\t0\t10061\tConnection refused\n";
    struct TCase {
        const char* Name;
        std::string Input;
        int Status;
        std::string Out;
        std::string Err;
    };
    const TCase cases[] = {
        {"nothing", "", 0, "0 URLs: none\nstatus: none\n", ""},
        {"all fine, CR LF and blank lines", ok + "\r\n" + ok, 0, "2 URLs: ok 2\nstatus: 200 2\n", ""},
        {"a failure", ok + refused, 1, "2 URLs: ok 1, network-error 1\nstatus: 200 1, none 1\n", ""},
        {"the last line without LF", ok + ok.substr(0, ok.size() - 1), 0, "2 URLs: ok 2\nstatus: 200 2\n", ""},
        {"check's summary mixed in", ok + "1 URL in 0.00 s (1/s): ok 1\n", 65, "",
         "hopcheck-cli summary: line 2 is no result of check\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = RunWith({"summary"}, c.Input);
        EXPECT_EQ(run.status, c.Status);
        EXPECT_EQ(run.out, c.Out);
        EXPECT_EQ(run.err, c.Err);
    }
    // An input that cannot be read gives 66, apart from the 65 for bad content; a directory counts
    // as unreadable too.
    const TRun missing = test::RunCli({"summary", "/nonexistent/results.tsv"});
    EXPECT_EQ(missing.status, 66);
    EXPECT_EQ(missing.err, "hopcheck-cli summary: cannot read /nonexistent/results.tsv: No such file or directory\n");
    const TRun folder = test::RunCli({"summary", "/"});
    EXPECT_EQ(folder.status, 66);
    // Options that summary does not take, before or after its name, and a second file are usage
    // errors with status 64 and no counts.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"summary", "-j", "2"}, {"-v", "summary"}, {"--format", "json", "summary"}, {"summary", "a", "b"}}) {
        const TRun bad = test::RunCli(args);
        EXPECT_EQ(bad.status, 64) << args[0] << " " << args[1];
        EXPECT_EQ(bad.out, "");
    }
}

}  // namespace
}  // namespace hopcheck
