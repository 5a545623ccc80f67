// SPDX-License-Identifier: MIT
// Reading check's results back and summing them: the summary command.
#include "app/check/check_summary.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/check/bulkcheck_report.h"
#include "app/check/urllist.h"
#include "app/hops/hoprecord.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// Turns the lines a check run wrote back into results and sums them into one printed count. The
// command opens its input, a line reader hands over one line at a time, each non-blank line is
// parsed as tab-separated columns or as a JSON document whose first report line holds the same
// columns, and the result is added to the counts. The first line that cannot be parsed ends the
// loop, and the counts are printed only when the whole input was read without failure.
constexpr int kExitFailed = 1;
constexpr int kExitData = 65;
constexpr int kExitNoInput = 66;
constexpr int kExitOutput = 74;
// The longest line read: a JSON document with every hop's heads fits many times over.
constexpr size_t kLineLimit = 256 * 1024 * 1024;

// A result line's columns: outcome number and its word, the status, the verdict.
bool ReadResultColumns(const std::string& Line, TCheckResult& Result) {
    const std::vector<std::string> c = SplitAt(Line, '\t');
    // Nine columns come without a verdict, ten with the verdict's word last.
    if (c.size() != 9 && c.size() != 10)
        return false;
    // One digit from 0 to 4 keeps the cast below within the outcomes accepted here.
    if (c[1].size() != 1 || c[1][0] < '0' || c[1][0] > '4')
        return false;
    const auto outcome = static_cast<TFetchResult>(c[1][0] - '0');
    // Number and word must agree, so a table from elsewhere with a digit in this column is still
    // refused.
    if (c[2] != OutcomeWord(outcome))
        return false;
    // Result is filled from here on while later columns can still fail, so a caller must not use
    // it after false.
    Result.Outcome = outcome;
    Result.Status.reset();
    if (!c[3].empty()) {
        // At most nine digits, so the largest value, 999999999, fits an int and std::stoi cannot
        // throw. An empty column leaves the status unset.
        if (c[3].size() > 9 || !IsDecimalDigits(c[3]))
            return false;
        Result.Status = std::stoi(c[3]);
    }
    Result.Verdict = CV_None;
    return c.size() == 9 || VerdictByWord(c[9], Result.Verdict);
}

// A JSON document of check: its report line read as a result line.
bool ReadResultJson(const std::string& Line, TCheckResult& Result) {
    // With exceptions off, broken JSON gives a discarded value, which is no object and so fails
    // the next test.
    const nlohmann::json doc = nlohmann::json::parse(Line, nullptr, false);
    if (!doc.is_object() || doc.value("command", "") != "check")
        return false;
    const auto report = doc.find("report");
    // The order matters: the element is looked at only once the array is known to exist and to
    // hold something.
    if (report == doc.end() || !report->is_array() || report->empty() || !(*report)[0].is_string())
        return false;
    return ReadResultColumns((*report)[0].get<std::string>(), Result);
}

// Reads Fd line by line; a line longer than kLineLimit is no result.
class TLineReader {
public:
    explicit TLineReader(int Fd) : fd_(Fd) {}
    // The next line without its LF (and a CR before it); false at the end or when reading
    // failed (Errno() is then not 0).
    bool Next(std::string& Line) {
        Line.clear();
        // A line may span several reads, so pieces are appended until an LF turns up: 100000 bytes
        // need at least two fills of the 65536-byte buffer.
        for (;;) {
            if (at_ == have_) {
                if (ended_)
                    return !Line.empty();
                const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    errno_ = n < 0 ? errno : 0;
                    ended_ = true;
                    // A last line without LF still counts at the end of input, but one cut off by
                    // a failed read is dropped.
                    return !Line.empty() && errno_ == 0;
                }
                have_ = static_cast<size_t>(n);
                at_ = 0;
            }
            const char* start = buffer_ + at_;
            const auto* end = static_cast<const char*>(std::memchr(start, '\n', have_ - at_));
            const size_t take = end ? static_cast<size_t>(end - start) : have_ - at_;
            if (Line.size() + take <= kLineLimit)
                Line.append(start, take);
            at_ += take;
            if (end) {
                ++at_;
                // The CR is looked for in Line, not in the buffer, as it may have been the last
                // byte of the previous read.
                if (!Line.empty() && Line.back() == '\r')
                    Line.pop_back();
                return true;
            }
        }
    }
    int Errno() const { return errno_; }

private:
    int fd_;
    char buffer_[64 * 1024];
    size_t have_ = 0;
    size_t at_ = 0;
    bool ended_ = false;
    int errno_ = 0;
};

}  // namespace

// The choice is made per line, so one input may mix both forms.
bool ReadCheckResultLine(const std::string& Line, TCheckResult& Result) {
    if (!Line.empty() && Line[0] == '{')
        return ReadResultJson(Line, Result);
    return ReadResultColumns(Line, Result);
}

int RunSummaryCommand(const std::string& File) {
    int fd = STDIN_FILENO;
    bool own = false;
    if (!OpenInputFile("summary", File, fd, own))
        return kExitNoInput;
    TLineReader reader(fd);
    TCheckCounts counts;
    std::string line;
    uint64_t number = 0;
    int status = 0;
    while (reader.Next(line)) {
        // Blank lines are numbered too, so the number in the message matches the input.
        ++number;
        if (line.empty())
            continue;
        TCheckResult result;
        if (!ReadCheckResultLine(line, result)) {
            std::fprintf(stderr, "hopcheck-cli summary: line %llu is no result of check\n",
                         static_cast<unsigned long long>(number));
            status = kExitData;
            break;
        }
        CountCheckResult(counts, result);
    }
    if (own)
        ::close(fd);
    // A bad line takes precedence over a read error; the reader kept its errno, so the close above
    // cannot change it.
    if (status == 0 && reader.Errno() != 0) {
        std::fprintf(stderr, "hopcheck-cli summary: reading failed: %s\n", std::strerror(reader.Errno()));
        status = kExitNoInput;
    }
    if (status != 0)
        return status;
    const std::string text = CheckCountsText(counts, "");
    // fwrite may only fill the buffer; an error such as a full disk can first show at the flush.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "hopcheck-cli summary: the summary could not be written to standard output\n");
        return kExitOutput;
    }
    TCheckSummary summary;
    summary.Counts = counts;
    return summary.AllOk() && AllAsExpected(counts) ? 0 : kExitFailed;
}

}  // namespace hopcheck
