// SPDX-License-Identifier: MIT
// The twin's check command: arguments, the list, signals, output and the exit status.
#include "app/check/cli_check.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/check/bulkcheck.h"
#include "app/check/bulkcheck_fetch.h"
#include "app/check/bulkcheck_report.h"
#include "app/check/check_html.h"
#include "app/check/urllist.h"
#include "http/httpclient.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitNoInput = 66;
constexpr int kExitOutput = 74;  // the results could not be written
constexpr int kExitStopped = 130;
constexpr int kExitUsage = 64;
constexpr int kMaxJobs = 4096;
// The open files a run needs: per worker its connection, one being replaced or shared and
// two kept idle for later URLs of their servers, and these for the list, the output, the
// libraries and the rest.
constexpr uint64_t kFilesPerJob = 4;
constexpr uint64_t kFilesBesides = 64;

std::atomic<bool> g_stop{false};

void OnInterrupt(int) {
    g_stop.store(true);
    // A second Ctrl-C ends the process at once.
    std::signal(SIGINT, SIG_DFL);
}

// Writes Text to stdout; when it cannot, sets OutputFailed and stops the run.
void WriteOut(const std::string& Text, std::atomic<bool>& OutputFailed) {
    if (std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size() || std::ferror(stdout)) {
        OutputFailed = true;
        g_stop = true;
    }
}

// The progress line on stderr while it is a terminal. When standard output is that terminal
// too, the line is cleared before each result line and drawn again after it, so that no
// result line starts behind it. Used from the thread of the run only.
class TProgressLine {
public:
    TProgressLine() : onTerminal_(::isatty(STDERR_FILENO) == 1), sharesTerminal_(onTerminal_ && SameTerminal()) {}

    bool OnTerminal() const { return onTerminal_; }
    bool Shown() const { return !text_.empty(); }

    void Draw(const std::string& Text) {
        text_ = Text;
        Write("\r" + text_ + "\033[K");
    }
    // Before a result line goes to standard output.
    void MakeRoom() {
        if (sharesTerminal_ && Shown()) Write("\r\033[K");
    }
    // After it.
    void Restore() {
        if (!sharesTerminal_ || !Shown()) return;
        std::fflush(stdout);
        Write("\r" + text_ + "\033[K");
    }
    // Before other lines go to stderr, and at the end: the line is drawn again with the
    // next progress.
    void Clear() {
        if (Shown()) Write("\r\033[K");
    }

private:
    static bool SameTerminal() {
        struct stat out {}, err {};
        return ::isatty(STDOUT_FILENO) == 1 && ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
               out.st_rdev == err.st_rdev;
    }
    static void Write(const std::string& Text) {
        std::fwrite(Text.data(), 1, Text.size(), stderr);
        std::fflush(stderr);
    }

    bool onTerminal_;
    bool sharesTerminal_;
    std::string text_;
};

// The runner's settings: the fetcher's checks and abort, each result written to stdout in the
// format asked for, and on a terminal the progress on stderr. A result that cannot be written
// sets OutputFailed and stops the run.
TCheckRunSettings RunSettingsFor(const TCheckCommand& Args, const std::shared_ptr<TCheckFetcher>& Fetcher,
                                 const std::shared_ptr<const TCheckHtmlWriter>& Html, std::atomic<bool>& OutputFailed,
                                 TProgressLine& Progress) {
    TCheckRunSettings run;
    run.Jobs = Args.Jobs;
    run.PerHost = Args.PerHost;
    // One host: the name (or address) and port the list's URL connects to first.
    run.HostOf = [](const std::string& Line) { return CheckLineHost(Line); };
    run.Check = [Fetcher](int Worker, const std::string& Url) { return Fetcher->Check(Worker, Url); };
    run.AbortChecks = [Fetcher] { Fetcher->StopAll(); };
    const bool json = Args.Json;
    // Lines get the verdict column from the first one that carries an expectation on; in a
    // list whose first entry carries one, every line has it.
    auto verdictColumn = std::make_shared<bool>(false);
    auto written = std::make_shared<uint64_t>(0);
    run.Emit = [json, Html, verdictColumn, written, &OutputFailed, &Progress](const TCheckResult& Result) {
        if (OutputFailed)
            return;
        *verdictColumn = *verdictColumn || Result.Verdict != CV_None;
        ++*written;
        // A line that is no URL was never fetched: its document is made here.
        std::string line;
        if (Html) {
            if (*written == 1)
                line = Html->Begin();
            line += Html->Row(Result, *written);
        } else if (json) {
            line = (Result.Document.empty() ? CheckResultJson(Result, {}) : Result.Document) + "\n";
        } else {
            line = CheckResultLine(Result, *verdictColumn);
        }
        if (!Result.Trace.empty()) {
            // The trace goes to stderr just before its line: the progress line makes room.
            Progress.Clear();
            std::fflush(stdout);
            std::fwrite(Result.Trace.data(), 1, Result.Trace.size(), stderr);
            std::fflush(stderr);
        }
        Progress.MakeRoom();
        WriteOut(line, OutputFailed);
        Progress.Restore();
    };
    if (Progress.OnTerminal())
        run.Progress = [&Progress](const TCheckCounts& Counts) { Progress.Draw(CheckProgressText(Counts)); };
    return run;
}

// Clears the stop flag and lets Ctrl-C set it; answers the handler it replaced.
struct sigaction CatchInterrupt() {
    g_stop.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &action, &previous);
    return previous;
}

// The run's end on stderr: the progress line cleared, a failed read, the summary, and a
// failed output.
void WriteEnd(const TCheckSummary& Summary, bool OutputFailed, TProgressLine& Progress) {
    Progress.Clear();
    if (Summary.ReadFailed)
        std::fprintf(stderr, "hopcheck-cli check: reading the list failed: %s\n", std::strerror(Summary.ReadErrno));
    const std::string text = CheckSummaryText(Summary);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    if (OutputFailed) {
        std::fprintf(stderr, "hopcheck-cli check: the results could not be written to standard output\n");
        std::fflush(stderr);
    }
}

int ExitStatus(const TCheckSummary& Summary, bool OutputFailed) {
    if (OutputFailed)
        return kExitOutput;
    if (Summary.Stopped)
        return kExitStopped;
    if (Summary.ReadFailed)
        return kExitNoInput;
    return Summary.AllOk() && AllAsExpected(Summary.Counts) ? 0 : kExitFailed;
}

// Raises the open-file limit as far as the system allows, when Jobs workers need more than
// it is; false (with the reason on stderr) when even that is too few for them.
bool RaiseFileLimitFor(int Jobs) {
    const uint64_t needed = static_cast<uint64_t>(Jobs) * kFilesPerJob + kFilesBesides;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;  // nothing known: the run says so itself if a connection cannot be made
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        std::fprintf(stderr,
                     "hopcheck-cli check: -j %d needs about %llu open files, and the system allows %llu "
                     "(ulimit -Hn); give a smaller -j\n",
                     Jobs, static_cast<unsigned long long>(needed), static_cast<unsigned long long>(limit.rlim_cur));
        return false;
    }
    return true;
}

}  // namespace

bool ParseJobCount(const std::string& Text, int& Jobs) {
    int value = 0;
    if (!ParseCount(Text, kMaxJobs, value) || value < 1) return false;
    Jobs = value;
    return true;
}

bool ParsePerHostCount(const std::string& Text, int& PerHost) { return ParseCount(Text, kMaxJobs, PerHost); }

int RunCheckCommand(const TCheckCommand& args, TCheckFetchSettings FetchSettings) {
    if (!RaiseFileLimitFor(args.Jobs))
        return kExitUsage;
    int fd = STDIN_FILENO;
    bool ownFd = false;
    if (!OpenInputFile("check", args.File, fd, ownFd))
        return kExitNoInput;

    FetchSettings.Json = args.Json;
    FetchSettings.Html = args.Html;
    FetchSettings.MaxRedirectsExpected = args.MaxRedirectsExpected;
    auto fetcher = std::make_shared<TCheckFetcher>(std::move(FetchSettings), args.Jobs);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A result that cannot be written (standard output closed, say by "| head") ends the run
    // as a stop does: nothing more could be seen.
    std::atomic<bool> outputFailed{false};
    TProgressLine progress;
    std::shared_ptr<const TCheckHtmlWriter> html;
    if (args.Html)
        html = std::make_shared<const TCheckHtmlWriter>();
    const TCheckRunSettings run = RunSettingsFor(args, fetcher, html, outputFailed, progress);

    const struct sigaction previous = CatchInterrupt();
    std::unique_ptr<TUrlListReader> reader = std::make_unique<TUrlListReader>(fd);
    const TCheckSummary summary = RunBulkCheck(*reader, run, g_stop);
    if (html && !outputFailed)
        WriteOut((summary.Counts.Done == 0 ? html->Begin() : std::string()) + html->End(summary), outputFailed);

    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        outputFailed = true;
    WriteEnd(summary, outputFailed, progress);
    if (summary.WorkersLeft) {
        // A worker still sits in a name lookup, which nothing interrupts: end here.
        std::_Exit(outputFailed ? kExitOutput : kExitStopped);
    }
    ::sigaction(SIGINT, &previous, nullptr);
    if (ownFd)
        ::close(fd);
    return ExitStatus(summary, outputFailed);
}

}  // namespace hopcheck
