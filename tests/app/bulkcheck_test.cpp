// SPDX-License-Identifier: MIT
// The check command's runner without a network: the list reader's trimming rules, the URL
// test, the order of results, the bounded window, the stop, and the result line's columns.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/check/orderedwindow.h"
#include "app/check/bulkcheck_report.h"
#include "app/check/urllist.h"

namespace hopcheck {
namespace {

// A pipe whose write end a thread of its own fills with Pieces, one write each.
class TPipeInput {
public:
    explicit TPipeInput(std::vector<std::string> Pieces) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        read_ = fds[0];
        write_ = fds[1];
        writer_ = std::thread([this, pieces = std::move(Pieces)] {
            for (const std::string& p : pieces) {
                size_t done = 0;
                while (done < p.size()) {
                    const ssize_t n = ::write(write_, p.data() + done, p.size() - done);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
            }
            ::close(write_);
        });
    }
    ~TPipeInput() {
        writer_.join();
        ::close(read_);
    }
    int Fd() const { return read_; }

private:
    int read_ = -1;
    int write_ = -1;
    std::thread writer_;
};

std::vector<TUrlListEntry> ReadAll(std::vector<std::string> Pieces) {
    TPipeInput input(std::move(Pieces));
    TUrlListReader reader(input.Fd());
    std::atomic<bool> stop{false};
    std::vector<TUrlListEntry> out;
    TUrlListEntry e;
    while (reader.Next(e, stop) == UL_Entry)
        out.push_back(e);
    return out;
}

std::vector<std::string> Texts(const std::vector<TUrlListEntry>& Entries) {
    std::vector<std::string> out;
    for (const TUrlListEntry& e : Entries)
        out.push_back(e.Text);
    return out;
}

TEST(UrlListReader, TrimsSkipsAndKeepsTheLastLineWithoutEnd) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Pieces;
        std::vector<std::string> Want;
    };
    const TCase cases[] = {
        {"lf", {"a\nb\n"}, {"a", "b"}},
        {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        {"no end", {"a\nb"}, {"a", "b"}},
        {"spaces and tabs", {" \t a \t\r\n\tb c \n"}, {"a", "b c"}},
        {"blank and comments", {"\n  \n#x\n  # y\na\n\r\n"}, {"a"}},
        {"hash inside stays", {"a#b\n"}, {"a#b"}},
        {"mark", {"\xEF\xBB\xBF" "a\n"}, {"a"}},
        {"mark split", {"\xEF", "\xBB", "\xBF" "a\nb\n"}, {"a", "b"}},
        {"mark only first", {"a\n\xEF\xBB\xBF" "b\n"}, {"a", "\xEF\xBB\xBF" "b"}},
        {"mark then comment", {"\xEF\xBB\xBF#c\na\n"}, {"a"}},
        {"lines split", {"ht", "tp://a", "\r", "\nb", "\n", "c"}, {"http://a", "b", "c"}},
        {"empty", {}, {}},
        {"only blank", {"\r\n\r\n \n"}, {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Texts(ReadAll(c.Pieces)), c.Want) << c.Name;
}

TEST(UrlListReader, CommentsAndBlankLinesBetweenEntriesAreSkipped) {
    const std::vector<TUrlListEntry> got = ReadAll({"#c\n\na\n\nb\n"});
    EXPECT_EQ(Texts(got), (std::vector<std::string>{"a", "b"}));
}

TEST(UrlListReader, ALineOverTheLimitIsMarkedAndCut) {
    const std::string atLimit = "http://a/" + std::string(UrlListLineLimit - 9, 'x');
    const std::string over = atLimit + "y";
    // Sent in small pieces so that the limit is passed in the middle of a read.
    std::vector<std::string> pieces;
    const std::string all = atLimit + "\n" + over + "\nhttp://b/\n";
    for (size_t at = 0; at < all.size(); at += 7000)
        pieces.push_back(all.substr(at, 7000));
    const std::vector<TUrlListEntry> got = ReadAll(pieces);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].TooLong);
    EXPECT_EQ(got[0].Text, atLimit);
    EXPECT_TRUE(got[1].TooLong);
    EXPECT_EQ(got[1].Text, over.substr(0, UrlListLongLineKept));
    EXPECT_FALSE(got[2].TooLong);
    EXPECT_EQ(got[2].Text, "http://b/");
}

TEST(UrlListReader, StopEndsAWaitForInput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    TUrlListReader reader(fds[0]);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    TUrlListEntry e;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.Next(e, stop, 20), UL_Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    stopper.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(UrlListReader, AReadErrorIsReported) {
    TUrlListReader reader(-1);
    std::atomic<bool> stop{false};
    TUrlListEntry e;
    EXPECT_EQ(reader.Next(e, stop), UL_Failed);
}

TEST(CheckableUrl, HttpAndHttpsAsTyped) {
    struct TCase {
        const char* Text;
        bool Want;
    };
    const TCase cases[] = {
        {"http://a", true},
        {"https://a.example/x?y#z", true},
        {"HTTP://A/", true},
        {"hTTpS://a:443/", true},
        {"http://user:pw@a/", true},
        {"http://[::1]:8080/", true},
        {"http://[::1]", true},
        {"http://127.0.0.1:80", true},
        // Without a scheme, as typed: "http://" is understood.
        {"a.example/x", true},
        {"127.0.0.1:8080", true},
        {"http:/a", true},
        // Slashes after the scheme are one, however many: the host follows them.
        {"/path", true},
        {"http:///x", true},
        {"ftp://a/", false},
        {"http://", false},
        {"http://:80/", false},
        {"http://user@/", false},
        {"http://[]/", false},
        {"http://[::1/", false},
        {"http://[::1]x/", false},
        {"http://a:8o/", false},
        {"http://a b/", false},
        {"http://a/\tb", false},
        {"http://a/\x7f", false},
        {"http://a/\x01", false},
        {"", false},
        {"httpx://a/", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsCheckableUrl(c.Text), c.Want) << c.Text;
}

TEST(CheckResultLine, NineColumnsEmptyWhereOneDoesNotApply) {
    TCheckResult ok;
    ok.Url = "http://a/";
    ok.Outcome = FR_Ok;
    ok.Status = 200;
    ok.Redirects = 1;
    ok.FinalUrl = "http://a/b";
    ok.TotalMs = 12;

    TCheckResult refused;
    refused.Url = "http://a:1/";
    refused.Outcome = FR_NetworkError;
    refused.Redirects = 0;
    refused.FinalUrl = "http://a:1/";
    refused.TotalMs = 0;
    refused.Error = {10061, "Connection refused", ""};

    const auto refusedWithC1 = [&refused] {
        TCheckResult r = refused;
        r.Error = {10091, "Network subsystem is unusable (proxy answered: HTTP/1.1 403 \xc2\x9b" "2J)", ""};
        return r;
    };
    struct TCase {
        const char* Name;
        TCheckResult Result;
        std::string Line;
    };
    const TCase cases[] = {
        {"ok", ok, "http://a/\t0\tok\t200\t1\thttp://a/b\t12\t\t\n"},
        {"refused", refused, "http://a:1/\t1\tnetwork-error\t\t0\thttp://a:1/\t0\t10061\tConnection refused\n"},
        {"not a URL", NotAUrlResult("a\vb\r\x7f"), "a%0Bb%0D%7F\t3\terror\t\t\t\t\t\tnot a URL\n"},
        // C1 controls (CSI, U+009B, in UTF-8 form) and bytes of no UTF-8 sequence are escaped
        // byte by byte; other UTF-8 stays.
        {"C1 controls", NotAUrlResult("caf\xc3\xa9\xc2\x9b" "2J\x9b" "31m\xe9"),
         "caf\xc3\xa9%C2%9B2J%9B31m%E9\t3\terror\t\t\t\t\t\tnot a URL\n"},
        {"C1 in the error text", refusedWithC1(), "http://a:1/\t1\tnetwork-error\t\t0\thttp://a:1/\t0\t10091\t"
         "Network subsystem is unusable (proxy answered: HTTP/1.1 403 %C2%9B2J)\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CheckResultLine(c.Result), c.Line);
    }
}

TEST(CheckResultLine, EveryOutcomeHasItsNumberAndWordInNineColumns) {
    struct TCase {
        int Number;  // the outcome's number, the line's second column
        const char* Word;
    };
    const TCase cases[] = {
        {0, "ok"}, {1, "network-error"}, {2, "no-location"}, {3, "error"}, {4, "too-many-redirects"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Word);
        TCheckResult words;
        words.Outcome = static_cast<TFetchResult>(c.Number);
        const std::string line = CheckResultLine(words);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8) << line;
        EXPECT_NE(line.find("\t" + std::to_string(c.Number) + "\t" + c.Word + "\t"),
                  std::string::npos) << line;
    }
}

// A list of Count lines "http://h/<i>" (with a few lines that are no URL), in one piece.
std::string NumberedList(int Count, int BadEvery = 0) {
    std::string text;
    for (int i = 0; i < Count; ++i)
        text += (BadEvery > 0 && i % BadEvery == BadEvery - 1 ? "bad " : "http://h/") + std::to_string(i) + "\n";
    return text;
}

TCheckResult OkResult(const std::string& Url) {
    TCheckResult r;
    r.Url = Url;
    r.Outcome = FR_Ok;
    r.Status = 200;
    r.Redirects = 0;
    r.FinalUrl = Url;
    r.TotalMs = 0;
    return r;
}

struct TRunOutput {
    TCheckSummary Summary;
    std::vector<std::string> Emitted;
};

TRunOutput RunList(const std::string& List, TCheckRunSettings Settings, const std::atomic<bool>& Stop) {
    TPipeInput input({List});
    TUrlListReader reader(input.Fd());
    TRunOutput out;
    Settings.Emit = [&](const TCheckResult& r) { out.Emitted.push_back(r.Url); };
    out.Summary = RunBulkCheck(reader, Settings, Stop);
    return out;
}

TEST(BulkCheck, ResultsComeInInputOrderWhateverOrderTheyEnd) {
    for (const int jobs : {1, 3, 16}) {
        TCheckRunSettings s;
        s.Jobs = jobs;
        s.Check = [](int, const std::string& Url) {
            // A pseudo-random delay from the URL, so that later URLs often end first.
            const unsigned n = static_cast<unsigned>(std::hash<std::string>()(Url) % 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(n));
            TCheckResult r = OkResult(Url);
            if (n == 4)
                r.Outcome = FR_NetworkError, r.Status.reset();
            return r;
        };
        std::atomic<bool> stop{false};
        const TRunOutput out = RunList(NumberedList(300, 7), s, stop);
        std::vector<std::string> want;
        for (int i = 0; i < 300; ++i)
            want.push_back((i % 7 == 6 ? "bad " : "http://h/") + std::to_string(i));
        EXPECT_EQ(out.Emitted, want) << jobs;
        EXPECT_FALSE(out.Summary.Stopped);
        EXPECT_EQ(out.Summary.Counts.Done, 300u);
        ASSERT_TRUE(out.Summary.Counts.Total.has_value());
        EXPECT_EQ(*out.Summary.Counts.Total, 300u);
        EXPECT_EQ(out.Summary.Counts.PerOutcome[FR_GeneralError], 42u);
        EXPECT_EQ(out.Summary.Counts.PerOutcome[FR_Ok] + out.Summary.Counts.PerOutcome[FR_NetworkError], 258u);
        EXPECT_EQ(out.Summary.Counts.PerStatus.at(200), out.Summary.Counts.PerOutcome[FR_Ok]);
        EXPECT_EQ(out.Summary.Counts.NoStatus, 300u - out.Summary.Counts.PerOutcome[FR_Ok]);
        EXPECT_FALSE(out.Summary.AllOk());
    }
}

// A list whose first 60 entries are of one slow host and whose next 60 are of two quick
// ones, with at most 2 of a host at a time: the slow host never has more than 2 in flight,
// the quick ones are all checked while it still has most of its entries left (the reader
// read past its waiting entries), and the results keep the list's order.
TEST(BulkCheck, PerHostBoundsEachHostAndTheRestOfTheListGoesOn) {
    std::string list;
    std::vector<std::string> want;
    for (int i = 0; i < 120; ++i) {
        const std::string url = (i < 60 ? "http://slow/" : i % 2 ? "http://quick-a/" : "http://quick-b/") + std::to_string(i);
        list += url + "\n";
        want.push_back(url);
    }
    std::mutex mutex;
    std::map<std::string, int> inFlight, most;
    int slowDone = 0;
    int slowDoneWhenQuickEnded = -1;
    int quickDone = 0;
    TCheckRunSettings s;
    s.Jobs = 16;
    s.PerHost = 2;
    s.HostOf = [](const std::string& Url) { return Url.substr(0, Url.find('/', 7)); };
    s.Check = [&](int, const std::string& Url) {
        const std::string host = Url.substr(0, Url.find('/', 7));
        {
            std::lock_guard<std::mutex> lock(mutex);
            most[host] = std::max(most[host], ++inFlight[host]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(host == "http://slow" ? 20 : 2));
        std::lock_guard<std::mutex> lock(mutex);
        --inFlight[host];
        if (host == "http://slow") {
            ++slowDone;
        } else if (++quickDone == 60) {
            slowDoneWhenQuickEnded = slowDone;
        }
        return OkResult(Url);
    };
    std::atomic<bool> stop{false};
    const TRunOutput out = RunList(list, s, stop);
    EXPECT_EQ(out.Emitted, want);
    EXPECT_TRUE(out.Summary.AllOk());
    EXPECT_EQ(most["http://slow"], 2);
    EXPECT_LE(most["http://quick-a"], 2);
    EXPECT_LE(most["http://quick-b"], 2);
    // 60 quick checks 2 + 2 at a time take about 30 quick rounds (60 ms): the slow host has
    // done only a few of its 60 (2 every 20 ms) by then.
    EXPECT_GE(slowDoneWhenQuickEnded, 0);
    EXPECT_LT(slowDoneWhenQuickEnded, 30);
}

// Without a limit (0) every worker may take entries of one host.
TEST(BulkCheck, PerHostZeroIsNoLimit) {
    std::mutex mutex;
    int inFlight = 0, most = 0;
    TCheckRunSettings s;
    s.Jobs = 8;
    s.PerHost = 0;
    s.HostOf = [](const std::string&) { return std::string("one"); };
    s.Check = [&](int, const std::string& Url) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            most = std::max(most, ++inFlight);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(mutex);
        --inFlight;
        return OkResult(Url);
    };
    std::atomic<bool> stop{false};
    const TRunOutput out = RunList(NumberedList(64), s, stop);
    EXPECT_EQ(out.Emitted.size(), 64u);
    EXPECT_GT(most, 2);
}

TEST(BulkCheck, AllOkOnlyWhenEveryOutcomeIsZero) {
    TCheckRunSettings s;
    s.Jobs = 4;
    s.Check = [](int, const std::string& Url) { return OkResult(Url); };
    std::atomic<bool> stop{false};
    EXPECT_TRUE(RunList(NumberedList(50), s, stop).Summary.AllOk());
    EXPECT_TRUE(RunList("", s, stop).Summary.AllOk());
    EXPECT_FALSE(RunList(NumberedList(50) + "ftp://x/\n", s, stop).Summary.AllOk());
}

TEST(BulkCheck, EachWorkerRunsOneCheckAtATime) {
    constexpr int kJobs = 6;
    std::atomic<int> busy[kJobs] = {};
    std::atomic<bool> overlap{false};
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    TCheckRunSettings s;
    s.Jobs = kJobs;
    s.Check = [&](int Worker, const std::string& Url) {
        if (Worker < 0 || Worker >= kJobs || busy[Worker]++ != 0)
            overlap = true;
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        --busy[Worker];
        return OkResult(Url);
    };
    std::atomic<bool> stop{false};
    EXPECT_EQ(RunList(NumberedList(120), s, stop).Emitted.size(), 120u);
    EXPECT_FALSE(overlap);
    EXPECT_LE(most.load(), kJobs);
    EXPECT_GT(most.load(), 1);
}

// Holds the check of one URL until released; counts the checks begun.
struct TGate {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = false;
    int Begun = 0;

    void Begin() {
        std::lock_guard<std::mutex> lock(Mutex);
        ++Begun;
        Changed.notify_all();
    }
    void WaitOpen() {
        std::unique_lock<std::mutex> lock(Mutex);
        Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Open; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
    // The count of begun checks once it has not changed for QuietMs.
    int SettledBegun(int QuietMs) {
        std::unique_lock<std::mutex> lock(Mutex);
        for (;;) {
            const int before = Begun;
            Changed.wait_for(lock, std::chrono::milliseconds(QuietMs));
            if (Begun == before)
                return Begun;
        }
    }
};

TEST(BulkCheck, ASlowFirstURLHoldsAtMostTheWindowAndThenEverythingFollowsInOrder) {
    TGate gate;
    TCheckRunSettings s;
    s.Jobs = 3;
    s.WindowPerJob = 4;  // a window of 12
    s.Check = [&](int, const std::string& Url) {
        gate.Begin();
        if (Url == "http://h/0")
            gate.WaitOpen();
        return OkResult(Url);
    };
    std::atomic<bool> stop{false};
    TRunOutput out;
    std::thread releaser([&] {
        // With the first URL held, reading pauses once the window is full: 12 checks begun
        // (the held one and the 11 after it), no more.
        EXPECT_EQ(gate.SettledBegun(300), 12);
        gate.Release();
    });
    out = RunList(NumberedList(1000), s, stop);
    releaser.join();
    ASSERT_EQ(out.Emitted.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out.Emitted[static_cast<size_t>(i)], "http://h/" + std::to_string(i));
}

// The window is bounded in bytes too: results with large documents behind a slow first URL
// pause the reading once they hold WindowBytes, long before the places run out.
TEST(BulkCheck, ASlowFirstURLHoldsAtMostTheWindowsBytes) {
    TGate gate;
    TCheckRunSettings s;
    s.Jobs = 2;
    s.WindowPerJob = 64;                            // 128 places
    s.WindowBytes = 10 * (100 * 1024) + 1;         // room for ten waiting results of 100 KiB and a bit
    s.Check = [&](int, const std::string& Url) {
        gate.Begin();
        if (Url == "http://h/0")
            gate.WaitOpen();
        TCheckResult r = OkResult(Url);
        r.Document.assign(100 * 1024, 'j');
        return r;
    };
    std::atomic<bool> stop{false};
    TRunOutput out;
    std::thread releaser([&] {
        // The held check, the ten waiting results that pass the bound, and at most the two
        // entries queued for the workers when they did.
        const int begun = gate.SettledBegun(300);
        EXPECT_GE(begun, 11);
        EXPECT_LE(begun, 13);
        gate.Release();
    });
    out = RunList(NumberedList(300), s, stop);
    releaser.join();
    ASSERT_EQ(out.Emitted.size(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(out.Emitted[static_cast<size_t>(i)], "http://h/" + std::to_string(i));
}

// The window on its own: numbers given out while places and bytes allow, taken in order.
TEST(OrderedWindow, PlacesAndBytesBoundWhatWaits) {
    TOrderedWindow<std::string> w(4, 100);
    EXPECT_TRUE(w.HasRoom(0));
    EXPECT_TRUE(w.HasRoom(3));
    EXPECT_FALSE(w.HasRoom(4));  // four places
    w.Put(2, "two", 60);
    w.Put(1, "one", 50);
    EXPECT_EQ(w.HeldBytes(), 110u);
    EXPECT_FALSE(w.HasRoom(3));  // the bytes are over the bound
    std::vector<std::string> out;
    EXPECT_EQ(w.TakeReady(4, out), 0u);  // 0 is not there yet
    EXPECT_FALSE(w.FrontReady(4));
    w.Put(0, "zero", 10);
    EXPECT_EQ(w.TakeReady(4, out), 3u);
    EXPECT_EQ(out, (std::vector<std::string>{"zero", "one", "two"}));
    EXPECT_EQ(w.Taken(), 3u);
    EXPECT_EQ(w.HeldBytes(), 0u);
    EXPECT_TRUE(w.HasRoom(6));
    EXPECT_FALSE(w.HasRoom(7));
    w.Put(3, "three", 1);
    EXPECT_FALSE(w.FrontReady(3));  // only numbers given out count
    EXPECT_EQ(w.TakeReady(4, out), 1u);
}

TEST(BulkCheck, AStopHandsOnTheFinishedPrefixAbortsTheRunningAndCountsTheRest) {
    constexpr int kJobs = 4;
    TGate gate;
    std::atomic<bool> stop{false};
    std::atomic<bool> aborted{false};
    TCheckRunSettings s;
    s.Jobs = kJobs;
    s.WindowPerJob = 8;
    // URLs 0-9 end at once; 10 and every later one wait for the abort.
    s.Check = [&](int, const std::string& Url) {
        gate.Begin();
        const int n = std::stoi(Url.substr(9));
        if (n >= 10) {
            while (!aborted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            TCheckResult r = OkResult(Url);
            r.Outcome = FR_NetworkError;
            r.Error.Code = 10053;
            return r;
        }
        return OkResult(Url);
    };
    s.AbortChecks = [&] { aborted = true; };
    std::thread stopper([&] {
        gate.SettledBegun(200);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    const TRunOutput out = RunList(NumberedList(500), s, stop);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i)
        want.push_back("http://h/" + std::to_string(i));
    EXPECT_EQ(out.Emitted, want);
    EXPECT_TRUE(out.Summary.Stopped);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(out.Summary.Finished, 10u);
    EXPECT_EQ(out.Summary.Aborted, static_cast<uint64_t>(kJobs));
    EXPECT_FALSE(out.Summary.WorkersLeft);
    // The list is read at most one entry per worker ahead of them: 4 running, 4 waiting.
    EXPECT_EQ(out.Summary.NotStarted, 4u);
    EXPECT_FALSE(out.Summary.AllOk());
    EXPECT_FALSE(out.Summary.Counts.Total.has_value());
    const std::string summary = CheckSummaryText(out.Summary);
    EXPECT_NE(summary.find("stopped: 10 finished (10 written), 4 aborted, 4 not started"), std::string::npos) << summary;
}

TEST(BulkCheck, AStopReturnsEvenWhenACheckDoesNotEnd) {
    std::atomic<bool> stop{false};
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto gate = std::make_shared<TGate>();
    TCheckRunSettings s;
    s.Jobs = 2;
    s.AbortWaitMs = 200;
    // Stands for a name lookup that nothing interrupts: it ends only when released.
    s.Check = [gate, release](int, const std::string& Url) {
        gate->Begin();
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return OkResult(Url);
    };
    std::thread stopper([&] {
        gate->SettledBegun(100);
        stop = true;
    });
    const TRunOutput out = RunList(NumberedList(10), s, stop);
    stopper.join();
    EXPECT_TRUE(out.Summary.Stopped);
    EXPECT_EQ(out.Summary.Aborted, 2u);
    EXPECT_TRUE(out.Summary.WorkersLeft);
    EXPECT_TRUE(out.Emitted.empty());
    // The left workers end once released; they hold the run's state themselves.
    *release = true;
}

TEST(CheckSummary, CountsPerOutcomeAndStatus) {
    TCheckSummary s;
    s.Counts.Done = 5;
    s.Counts.Total = 5;
    s.Counts.PerOutcome[FR_Ok] = 3;
    s.Counts.PerOutcome[FR_NetworkError] = 1;
    s.Counts.PerOutcome[FR_GeneralError] = 1;
    s.Counts.PerStatus[200] = 2;
    s.Counts.PerStatus[404] = 1;
    s.Counts.NoStatus = 2;
    s.Counts.ElapsedSeconds = 0.5;
    EXPECT_EQ(CheckSummaryText(s), "5 URLs in 0.50 s (10/s): ok 3, network-error 1, error 1\nstatus: 200 2, 404 1, none 2\n");
    EXPECT_EQ(CheckProgressText(s.Counts), "5/5  10/s  ok 3, network-error 1, error 1");
    s.Counts.Total.reset();
    EXPECT_EQ(CheckProgressText(s.Counts).substr(0, 4), "5/? ");
}

}  // namespace
}  // namespace hopcheck
