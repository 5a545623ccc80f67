// The twin's check command: arguments, the list, signals, output and the exit status.
#include "app/cli_check.h"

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

#include "app/bulkcheck.h"
#include "app/bulkcheck_fetch.h"
#include "app/bulkcheck_report.h"
#include "http/httpclient.h"

namespace hopcheck {

// Runs the check command from its raw arguments to its exit status. The arguments are parsed
// first, then the list is opened, the fetcher and the run's callbacks are set up, the interrupt
// handler is installed and RunBulkCheck does the work; the output is flushed and the summary
// written before the status is chosen. One stop flag is shared by the signal handler, the output
// callback and the run, so Ctrl-C and a failed write end a run the same way.
const char* const CheckUsage =
    "usage: hopcheck-cli [options] check [-j|--jobs N] [--format json] [FILE|-]\n"
    "\n"
    "Checks the URLs of FILE (standard input when FILE is - or absent), one per line, N at a\n"
    "time (default 8, 1 to 256). Lines are trimmed; blank lines and lines starting with #\n"
    "are skipped. One line per URL, in the list's order, with nine tab-separated columns:\n"
    "URL, outcome, outcome word, final status, redirects, final URL, milliseconds, socket\n"
    "error, error text. A summary goes to stderr (with progress when it is a terminal).\n"
    "Exit status: 0 every URL ok, 1 otherwise, 64 bad arguments, 66 FILE cannot be read,\n"
    "74 the results could not be written, 130 stopped by Ctrl-C.\n";

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;
constexpr int kExitNoInput = 66;
constexpr int kExitOutput = 74;  // the results could not be written
constexpr int kExitStopped = 130;
// The usage text and the message for a bad --jobs spell this number out and must change with it.
constexpr int kMaxJobs = 256;

std::atomic<bool> g_stop{false};

// Only an atomic store and a call of signal happen here, as little else is permitted in a signal
// handler.
void OnInterrupt(int) {
    g_stop.store(true);
    // A second Ctrl-C ends the process at once.
    std::signal(SIGINT, SIG_DFL);
}

// Answers the exit status, so that the caller can print and return in one step.
int BadArgument(const std::string& Text) {
    std::fprintf(stderr, "hopcheck-cli check: %s\n%s", Text.c_str(), CheckUsage);
    return kExitUsage;
}

bool ParseJobs(const std::string& Text, int& Jobs) {
    // Four digits at most keep value at 9999 or less, so it cannot overflow. "0256" passes,
    // "00008" does not.
    if (Text.empty() || Text.size() > 4)
        return false;
    int value = 0;
    for (const char c : Text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // Jobs is written only after this test, so a refused text leaves it as it was.
    if (value < 1 || value > kMaxJobs)
        return false;
    Jobs = value;
    return true;
}

struct TCheckArgs {
    int Jobs = 8;
    bool Json = false;
    bool KeepConnection = false;
    std::string File;  // "" or "-": standard input
};

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Empty on success, else the text naming the bad argument.
std::string ParseCheckArgs(const std::vector<std::string>& Args, TCheckArgs& Out) {
    // A flag of its own, because an empty argument is a valid list name and File alone could not
    // tell it from none.
    bool haveFile = false;
    // valueOf moves i on as well when it takes the next word, so that word is not read again as an
    // argument.
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& a = Args[i];
        // The value of an option: glued ("-j8", "--jobs=8") or the next word.
        auto valueOf = [&](const std::string& Name, std::string& Value) -> bool {
            if (a == Name) {
                if (i + 1 >= Args.size())
                    return false;
                Value = Args[++i];
                return true;
            }
            // A short name has its value right behind it, a long one after "=": "-j8" loses 2
            // characters and "--jobs=8" loses 7, both leaving "8". The branches below ensure the
            // prefix is there.
            const std::string glued = Name.size() == 2 ? Name : Name + "=";
            Value = a.substr(glued.size());
            return true;
        };
        std::string value;
        if (a == "-j" || a == "--jobs" || StartsWith(a, "--jobs=") || (StartsWith(a, "-j") && a.size() > 2)) {
            const bool ok = valueOf(StartsWith(a, "--") ? "--jobs" : "-j", value);
            // An option given twice is no error; the last value holds.
            if (!ok || !ParseJobs(value, Out.Jobs))
                return "--jobs takes a number from 1 to 256";
        } else if (a == "--format" || StartsWith(a, "--format=")) {
            if (!valueOf("--format", value) || (value != "json" && value != "text"))
                return "--format takes json or text";
            Out.Json = value == "json";
        } else if (a == "--http1.1") {
            Out.KeepConnection = true;
        } else if (a == "-v" || a == "--verbose") {
            // Has its own branch so that the message says why, rather than calling the option
            // unknown.
            return "-v cannot be used with check";
        } else if (a == "-" || a.empty() || a[0] != '-') {
            if (haveFile)
                return "only one list can be checked";
            Out.File = a;
            haveFile = true;
        } else {
            return "unknown option " + a;
        }
    }
    return std::string();
}

}  // namespace

int RunCheckCommand(const std::vector<std::string>& Args, std::function<void(THTTPSend& Client)> Setup) {
    // Help is looked for before parsing, so it is printed even beside bad arguments, and also
    // where the word stands as an option's value, as in "-j -h".
    for (const std::string& a : Args) {
        if (a == "-h" || a == "--help") {
            std::fputs(CheckUsage, stdout);
            return 0;
        }
    }
    TCheckArgs args;
    const std::string bad = ParseCheckArgs(Args, args);
    if (!bad.empty())
        return BadArgument(bad);

    int fd = STDIN_FILENO;
    bool ownFd = false;
    if (!args.File.empty() && args.File != "-") {
        fd = ::open(args.File.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // A folder opens read-only without an error; it is closed and turned into a failed open,
        // so both cases share the message below.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fd = -1;
            // Must follow the close, which may change errno.
            errno = EISDIR;
        }
        if (fd < 0) {
            std::fprintf(stderr, "hopcheck-cli check: cannot read %s: %s\n", args.File.c_str(), std::strerror(errno));
            return kExitNoInput;
        }
        // Only a descriptor opened here is closed at the end; standard input is left open.
        ownFd = true;
    }

    TCheckFetchSettings fetchSettings;
    if (args.KeepConnection) {
        // The caller's Setup runs first, so the protocol set after it wins. Setup may be empty,
        // and calling an empty std::function would throw.
        fetchSettings.Setup = [Setup](THTTPSend& Client) {
            if (Setup)
                Setup(Client);
            Client.Protocol = "1.1";
        };
    } else {
        fetchSettings.Setup = Setup;
    }
    fetchSettings.KeepConnection = args.KeepConnection;
    // The settings are moved from and must not be used below. The fetcher gets the same job count
    // as the run, whose worker numbers are passed to its Check.
    auto fetcher = std::make_shared<TCheckFetcher>(std::move(fetchSettings), args.Jobs);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    bool progressShown = false;
    // Has to come before anything is written to stdout. Line buffering lets each result reach a
    // pipe or file as its line ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    TCheckRunSettings run;
    run.Jobs = args.Jobs;
    // The captured shared_ptr keeps the fetcher alive as long as the callback exists.
    run.Check = [fetcher](int Worker, const std::string& Url) { return fetcher->Check(Worker, Url); };
    const bool json = args.Json;
    // A result that cannot be written (standard output closed, say by "| head") ends the run
    // as a stop does: nothing more could be seen.
    std::atomic<bool> outputFailed{false};
    // outputFailed is captured by reference, so it must outlive every call of this callback.
    run.Emit = [json, &outputFailed](const TCheckResult& Result) {
        // Results still arriving after a failed write are dropped, so the list never has a gap in
        // its middle.
        if (outputFailed)
            return;
        const std::string line = json ? Result.Document + "\n" : CheckResultLine(Result);
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::ferror(stdout)) {
            outputFailed = true;
            g_stop = true;
        }
    };
    if (terminal) {
        run.Progress = [&progressShown](const TCheckCounts& Counts) {
            // The carriage return goes back to the line's start, and the escape sequence erases
            // what a longer earlier text left behind.
            const std::string text = "\r" + CheckProgressText(Counts) + "\033[K";
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
            progressShown = true;
        };
    }

    // Cleared before the handler is installed; the other way round, a Ctrl-C in between would be
    // lost.
    g_stop.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &action, &previous);

    std::unique_ptr<TUrlListReader> reader = std::make_unique<TUrlListReader>(fd);
    // The reader only borrows fd, so fd has to stay open until this returns.
    const TCheckSummary summary = RunBulkCheck(*reader, run, g_stop);

    // Bytes still buffered may fail only now, so this must come before the message and the status
    // that depend on outputFailed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        outputFailed = true;
    // Wipes the progress text so that the messages below start on an empty line.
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
    // _Exit runs no destructors and flushes no streams, which is why both streams were flushed
    // above.
    if (summary.Stopped) {
        // A worker may still sit in a name lookup, which nothing interrupts: end here.
        std::_Exit(outputFailed ? kExitOutput : kExitStopped);
    }
    ::sigaction(SIGINT, &previous, nullptr);
    if (ownFd)
        ::close(fd);
    // Lost output outranks a failed read, and both outrank the outcomes of the URLs.
    if (outputFailed)
        return kExitOutput;
    if (summary.ReadFailed)
        return kExitNoInput;
    return summary.AllOk() ? 0 : kExitFailed;
}

}  // namespace hopcheck
