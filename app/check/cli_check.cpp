// SPDX-License-Identifier: MIT
// The twin's check command: arguments, the list, signals, output and the exit status.
#include "app/check/cli_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
#include "http/httpclient.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitNoInput = 66;
constexpr int kExitOutput = 74;  // the results could not be written
constexpr int kExitStopped = 130;
constexpr int kMaxJobs = 256;

std::atomic<bool> g_stop{false};

void OnInterrupt(int) {
    g_stop.store(true);
    // A second Ctrl-C ends the process at once.
    std::signal(SIGINT, SIG_DFL);
}

// Opens the list File ("" or "-": standard input stays Fd) for reading. False, with the
// reason on stderr, when it cannot be read or is a folder.
bool OpenList(const std::string& File, int& Fd, bool& Own) {
    if (File.empty() || File == "-")
        return true;
    std::string problem;
    if (!OpenForReading(File, Fd, problem)) {
        std::fprintf(stderr, "hopcheck-cli check: cannot read %s: %s\n", File.c_str(), problem.c_str());
        return false;
    }
    Own = true;
    return true;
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
                                 std::atomic<bool>& OutputFailed, TProgressLine& Progress) {
    TCheckRunSettings run;
    run.Jobs = Args.Jobs;
    run.Check = [Fetcher](int Worker, const std::string& Url) { return Fetcher->Check(Worker, Url); };
    run.AbortChecks = [Fetcher] { Fetcher->StopAll(); };
    const bool json = Args.Json;
    run.Emit = [json, &OutputFailed, &Progress](const TCheckResult& Result) {
        if (OutputFailed)
            return;
        // A line that is no URL was never fetched: its document is made here.
        const std::string line =
            json ? (Result.Document.empty() ? CheckResultJson(Result, {}) : Result.Document) + "\n" : CheckResultLine(Result);
        Progress.MakeRoom();
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::ferror(stdout)) {
            OutputFailed = true;
            g_stop = true;
        }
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
    return Summary.AllOk() ? 0 : kExitFailed;
}

}  // namespace

bool OpenForReading(const std::string& File, int& Fd, std::string& Problem) {
    Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (Fd >= 0 && ::fstat(Fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(Fd);
        Fd = -1;
        errno = EISDIR;
    }
    if (Fd >= 0)
        return true;
    Problem = std::strerror(errno);
    return false;
}

bool ParseJobCount(const std::string& Text, int& Jobs) {
    if (Text.size() > 3 || !IsDecimalDigits(Text))
        return false;
    const int value = std::stoi(Text);
    if (value < 1 || value > kMaxJobs)
        return false;
    Jobs = value;
    return true;
}

int RunCheckCommand(const TCheckCommand& args, TCheckFetchSettings FetchSettings) {
    int fd = STDIN_FILENO;
    bool ownFd = false;
    if (!OpenList(args.File, fd, ownFd))
        return kExitNoInput;

    FetchSettings.Json = args.Json;
    auto fetcher = std::make_shared<TCheckFetcher>(std::move(FetchSettings), args.Jobs);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A result that cannot be written (standard output closed, say by "| head") ends the run
    // as a stop does: nothing more could be seen.
    std::atomic<bool> outputFailed{false};
    TProgressLine progress;
    const TCheckRunSettings run = RunSettingsFor(args, fetcher, outputFailed, progress);

    const struct sigaction previous = CatchInterrupt();
    std::unique_ptr<TUrlListReader> reader = std::make_unique<TUrlListReader>(fd);
    const TCheckSummary summary = RunBulkCheck(*reader, run, g_stop);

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
