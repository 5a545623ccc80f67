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

}  // namespace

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
    if (!args.File.empty() && args.File != "-") {
        fd = ::open(args.File.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = EISDIR;
        }
        if (fd < 0) {
            std::fprintf(stderr, "hopcheck-cli check: cannot read %s: %s\n", args.File.c_str(), std::strerror(errno));
            return kExitNoInput;
        }
        ownFd = true;
    }

    FetchSettings.Json = args.Json;
    auto fetcher = std::make_shared<TCheckFetcher>(std::move(FetchSettings), args.Jobs);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    bool progressShown = false;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    TCheckRunSettings run;
    run.Jobs = args.Jobs;
    run.Check = [fetcher](int Worker, const std::string& Url) { return fetcher->Check(Worker, Url); };
    run.AbortChecks = [fetcher] { fetcher->StopAll(); };
    const bool json = args.Json;
    // A result that cannot be written (standard output closed, say by "| head") ends the run
    // as a stop does: nothing more could be seen.
    std::atomic<bool> outputFailed{false};
    run.Emit = [json, &outputFailed](const TCheckResult& Result) {
        if (outputFailed)
            return;
        // A line that is no URL was never fetched: its document is made here.
        const std::string line =
            json ? (Result.Document.empty() ? CheckResultJson(Result, {}) : Result.Document) + "\n" : CheckResultLine(Result);
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::ferror(stdout)) {
            outputFailed = true;
            g_stop = true;
        }
    };
    if (terminal) {
        run.Progress = [&progressShown](const TCheckCounts& Counts) {
            const std::string text = "\r" + CheckProgressText(Counts) + "\033[K";
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
            progressShown = true;
        };
    }

    g_stop.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &action, &previous);

    std::unique_ptr<TUrlListReader> reader = std::make_unique<TUrlListReader>(fd);
    const TCheckSummary summary = RunBulkCheck(*reader, run, g_stop);

    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        outputFailed = true;
    if (progressShown)
        std::fputs("\r\033[K", stderr);
    if (summary.ReadFailed)
        std::fprintf(stderr, "hopcheck-cli check: reading the list failed: %s\n", std::strerror(summary.ReadErrno));
    const std::string text = CheckSummaryText(summary);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    if (outputFailed) {
        std::fprintf(stderr, "hopcheck-cli check: the results could not be written to standard output\n");
        std::fflush(stderr);
    }
    if (summary.WorkersLeft) {
        // A worker still sits in a name lookup, which nothing interrupts: end here.
        std::_Exit(outputFailed ? kExitOutput : kExitStopped);
    }
    ::sigaction(SIGINT, &previous, nullptr);
    if (ownFd)
        ::close(fd);
    if (outputFailed)
        return kExitOutput;
    if (summary.Stopped)
        return kExitStopped;
    if (summary.ReadFailed)
        return kExitNoInput;
    return summary.AllOk() ? 0 : kExitFailed;
}

}  // namespace hopcheck
