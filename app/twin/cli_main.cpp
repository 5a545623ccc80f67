// hopcheck-cli: the window's three commands in a terminal, writing the same lines to stdout;
// with -v a trace of every hop on stderr, with --format json one JSON document instead; and
// check, which checks a list of URLs in parallel.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/core/FetchWrap1.h"
#include "app/core/Unit1_commands.h"
#include "app/check/cli_check.h"
#include "app/hops/hopjson.h"
#include "app/hops/hoprecorder.h"
#include "app/hops/hoptrace.h"
#include "app/core/reportwriter.h"
#include "app/settings/runsettings.h"
#include "app/core/typedurl.h"
#include "app/core/version.h"
#include "http/httpclient.h"
#include "socket/blocksocket.h"
#include "socket/blocksocket_module.h"
#include "util/textutil.h"
#include "util/ticks.h"
#include "util/url.h"

namespace {

const char* const kUsage =
    "usage: hopcheck-cli [options] headers1|headers2|html URL\n"
    "       hopcheck-cli [options] check [-j|--jobs N] [--format json] [FILE|-]\n"
    "       hopcheck-cli --version\n"
    "\n"
    "Runs one of the window's commands on URL and prints the lines it writes:\n"
    "  headers1   Get Headers (eg.1): a fresh client per hop, then the last response's\n"
    "             status line and header lines, the URL reached and URL\n"
    "  headers2   Get Headers (eg.2): one client for every hop, the outcome's message,\n"
    "             then the same report\n"
    "  html       Get HTML: the document of the last response\n"
    "  check      checks the URLs of FILE (standard input for - or none), one per line,\n"
    "             N at a time with the chain of headers2: one line per URL in the list's\n"
    "             order, nine tab-separated columns (URL, outcome, outcome word, final\n"
    "             status, redirects, final URL, milliseconds, socket error, error text),\n"
    "             or one JSON document per line with --format json; a summary on stderr\n"
    "Redirects (301, 302, 307) are followed, at most 20.\n"
    "\n"
    "Options (anywhere on the line; \"--\" ends them):\n"
    "  -k, --insecure         do not check the https server's certificate\n"
    "  --cacert FILE          trust the CA certificates in FILE (PEM) for https\n"
    "  -v, --verbose          trace every hop on standard error\n"
    "  --format text|json     the report as text (default) or as one JSON document\n"
    "  -A, --user-agent TEXT  send TEXT as the User-Agent\n"
    "  -H, --header LINE      \"Name: value\" replaces or adds a request header line,\n"
    "                         \"Name:\" removes it (repeatable)\n"
    "  --max-redirs N         follow at most N redirects (0 to 50, default 20)\n"
    "  --all-redirects        follow 303 and 308 as well\n"
    "  --http1.0              speak HTTP/1.0 (default)\n"
    "  --http1.1              speak HTTP/1.1, keeping connections open between hops\n"
    "                         (check: a worker keeps its connection from one URL to\n"
    "                         the next; cookies never carry over)\n"
    "  -m, --max-time SECONDS give up the whole command after SECONDS (fractions\n"
    "                         allowed; 0: no limit; check: each URL)\n"
    "  --connect-timeout SECONDS\n"
    "                         give up each connection (TCP, a proxy's handshake, TLS)\n"
    "                         after SECONDS (fractions allowed; 0: no limit)\n"
    "  --max-filesize BYTES   refuse a response body larger than BYTES (0: no limit)\n"
    "  -x, --proxy URL        go through this proxy: [SCHEME://][USER[:PASSWORD]@]HOST[:PORT]\n"
    "                         with SCHEME http (the default; CONNECT for https URLs),\n"
    "                         socks4, socks4a, socks5 (names resolved here) or socks5h\n"
    "                         (names resolved by the proxy); PORT 1080 when none is given;\n"
    "                         \"\" turns the environment's proxy off\n"
    "  -U, --proxy-user USER:PASSWORD\n"
    "                         the proxy's credentials, in place of those in its URL\n"
    "  --noproxy LIST         hosts reached directly, comma-separated (in place of\n"
    "                         no_proxy)\n"
    "  -j, --jobs N           check: N URLs at a time (1 to 256, default 8)\n"
    "  -h, --help             print this text\n"
    "  --version              print the version and the TLS library found, then end\n"
    "\n"
    "Environment: http_proxy (http URLs), https_proxy or HTTPS_PROXY (https URLs),\n"
    "all_proxy or ALL_PROXY (both, when the former are unset) name the proxy when -x is\n"
    "not given; no_proxy or NO_PROXY list hosts reached directly: * for all, an address,\n"
    "or a name that also covers every name ending in . and it.\n"
    "\n"
    "Exit status: 0 the server answered, 1 network error (the socket's error goes to\n"
    "stderr; an expired time limit or a body over the size is one too), 2 redirect\n"
    "without a location, 3 general error, 4 too many redirects,\n"
    "64 bad arguments, 69 the socket interface could not be loaded, 74 the report\n"
    "could not be written. check: 0 every URL's outcome was 0, else 1; 66 FILE cannot\n"
    "be read; 130 stopped by Ctrl-C.\n";

constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;  // the socket interface could not be loaded
constexpr int kExitOutput = 74;       // the report could not be written
constexpr int kMaxRedirsLimit = 50;
// The longest time limit taken, in seconds: its milliseconds fit a socket's 32-bit time-out.
constexpr int64_t kMaxSeconds = 2147483;

// SECONDS as milliseconds: digits with at most one "." among them (fractions below a
// millisecond are dropped); false for any other text or above kMaxSeconds.
bool ParseSeconds(const std::string& Text, int64_t& Milliseconds) {
    const size_t dot = Text.find('.');
    const std::string whole = Text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : Text.substr(dot + 1);
    const auto digits = [](const std::string& T) { return T.empty() || hopcheck::IsDecimalDigits(T); };
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return false;
    if (whole.size() > 7) return false;
    int64_t ms = whole.empty() ? 0 : std::stoll(whole) * 1000;
    for (size_t i = 0, scale = 100; i < fraction.size() && i < 3; ++i, scale /= 10)
        ms += (fraction[i] - '0') * static_cast<int64_t>(scale);
    if (ms > kMaxSeconds * 1000) return false;
    Milliseconds = ms;
    return true;
}

// A bad argument: one line naming it, with the hint.
int BadArgument(const std::string& Text) {
    std::fprintf(stderr, "hopcheck-cli: %s; try -h\n", Text.c_str());
    return kExitUsage;
}

void WriteOut(const std::string& Text) { std::fwrite(Text.data(), 1, Text.size(), stdout); }

// The report's text cut into its lines, each without its LF.
std::vector<std::string> ReportLines(const std::string& Text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = Text.find('\n'); at != std::string::npos; at = Text.find('\n', from)) {
        lines.push_back(Text.substr(from, at - from));
        from = at + 1;
    }
    if (from < Text.size()) lines.push_back(Text.substr(from));
    return lines;
}

void WriteTrace(const std::vector<std::string>& Lines) {
    for (const std::string& line : Lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The protocol the last of --http1.0 / --http1.1 before "--" asks for.
std::string ChosenProtocol(int argc, char** argv) {
    std::string protocol = "1.0";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--http1.0") == 0) protocol = "1.0";
        if (std::strcmp(argv[i], "--http1.1") == 0) protocol = "1.1";
    }
    return protocol;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("hopcheck-cli");
    app.set_help_flag();
    app.allow_extras();
    // As in curl, an option given again replaces its earlier value; only -H adds up.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool help = false, version = false, insecure = false, verbose = false, allRedirects = false, http10 = false, http11 = false;
    std::optional<std::string> caFile, userAgent, maxRedirsText, maxTimeText, connectTimeoutText, maxFileSizeText;
    std::optional<std::string> proxy, proxyUser, noProxy, jobsText;
    std::string format = "text";
    std::vector<std::string> headerTexts;
    std::string command, url;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_flag("-k,--insecure", insecure);
    app.add_option("--cacert", caFile);
    app.add_flag("-v,--verbose", verbose);
    app.add_option("--format", format);
    app.add_option("-A,--user-agent", userAgent);
    app.add_option("-H,--header", headerTexts)
        ->allow_extra_args(false)  // one line per -H
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--max-redirs", maxRedirsText);
    app.add_flag("--all-redirects", allRedirects);
    app.add_flag("--http1.0", http10);
    app.add_flag("--http1.1", http11);
    app.add_option("-m,--max-time", maxTimeText);
    app.add_option("--connect-timeout", connectTimeoutText);
    app.add_option("--max-filesize", maxFileSizeText);
    app.add_option("-j,--jobs", jobsText);
    app.add_option("-x,--proxy", proxy);
    app.add_option("-U,--proxy-user", proxyUser);
    app.add_option("--noproxy", noProxy);
    app.add_option("command", command);
    app.add_option("url", url);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return BadArgument(e.what());
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (version) {
        std::fputs(hopcheck::VersionReport("hopcheck-cli").c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : kExitOutput;
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        const std::string& first = extras.front();
        if (first.size() > 1 && first[0] == '-') return BadArgument("unknown option " + first);
        return BadArgument("unexpected argument " + first);
    }
    const bool check = command == "check";
    if (jobsText && !check) return BadArgument("option --jobs works with check only");
    if (command.empty() || (url.empty() && !check)) return BadArgument("a command and a URL are needed");
    hopcheck::TCommandKind kind = {};
    if (!check && !hopcheck::CommandKindByName(command, kind)) return BadArgument("unknown command " + command);
    if (format != "text" && format != "json") return BadArgument("option --format: " + format + " is neither text nor json");
    const bool json = format == "json";
    // Spaces around a typed URL go; control bytes and spaces inside refuse it.
    std::string problem;
    if (!hopcheck::CheckTypedUrl(std::string(url), url, problem)) {
        std::fprintf(stderr, "hopcheck-cli: %s\n", problem.c_str());
        return kExitUsage;
    }
    // A port number the socket library would wrap round to another port is no URL to fetch;
    // the port read is the one the request is made to (the user part ended by its last "@").
    const std::string port = check ? std::string() : hopcheck::SplitUrl(hopcheck::EncodeUserInfoAt(url)).Port;
    if (hopcheck::IsPortNumberOutOfRange(port)) {
        std::fprintf(stderr, "hopcheck-cli: port number %s of the URL is outside 0 to 65535\n", port.c_str());
        return kExitUsage;
    }

    auto run = std::make_shared<hopcheck::TRunSettings>();
    run->AllRedirects = allRedirects;
    if (maxRedirsText) {
        const std::string& text = *maxRedirsText;
        const bool digits = text.size() <= 2 && hopcheck::IsDecimalDigits(text);
        if (!digits || std::stoi(text) > kMaxRedirsLimit)
            return BadArgument("option --max-redirs: " + text + " is no number from 0 to 50");
        run->MaxRedirects = std::stoi(text);
    }
    int64_t maxTimeMs = 0, connectTimeoutMs = 0;
    if (maxTimeText && !ParseSeconds(*maxTimeText, maxTimeMs))
        return BadArgument("option --max-time: " + *maxTimeText + " is no number of seconds");
    if (connectTimeoutText && !ParseSeconds(*connectTimeoutText, connectTimeoutMs))
        return BadArgument("option --connect-timeout: " + *connectTimeoutText + " is no number of seconds");
    run->ConnectTimeoutMs = static_cast<int32_t>(connectTimeoutMs);
    if (maxFileSizeText && (!hopcheck::IsDecimalDigits(*maxFileSizeText) || !hopcheck::ParseDecimal(*maxFileSizeText, run->MaxFileSize)))
        return BadArgument("option --max-filesize: " + *maxFileSizeText + " is no number of bytes");
    hopcheck::TRequestOptions& request = run->Request;
    if (userAgent) {
        if (hopcheck::HasControlBytes(*userAgent, true)) return BadArgument("option -A: control bytes in the user agent");
        request.UserAgent = *userAgent;
    }
    for (const std::string& text : headerTexts) {
        hopcheck::THeaderEdit edit;
        std::string why;
        if (!hopcheck::ParseHeaderEdit(text, edit, why)) return BadArgument("option -H: " + why);
        request.Headers.push_back(std::move(edit));
    }
    request.Protocol = (http10 || http11) ? ChosenProtocol(argc, argv) : "1.0";
    hopcheck::TCheckCommand checkCommand;
    if (check) {
        if (verbose) return BadArgument("option -v cannot be used with check");
        if (jobsText && !hopcheck::ParseJobCount(*jobsText, checkCommand.Jobs))
            return BadArgument("option --jobs: " + *jobsText + " is no number from 1 to 256");
        checkCommand.Json = json;
        checkCommand.File = url;
    }

    // The proxy settings: the options over the environment; an unusable one is a bad argument.
    const std::string proxyError = run->Proxies.Load(hopcheck::ProcessEnvironment, proxy, proxyUser, noProxy);
    if (!proxyError.empty()) return BadArgument(proxyError);
    run->Insecure = insecure;
    run->CaFile = caFile;

    std::optional<hopcheck::TSocketModuleScope> modules;
    try {
        modules.emplace();
    } catch (const hopcheck::ESocketError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitUnavailable;
    }

    if (check) {
        // Fixed before the workers start: each worker applies them to its own clients. Each
        // URL's chain has a time of its own.
        hopcheck::TCheckFetchSettings settings;
        settings.KeepConnection = request.Protocol == "1.1";
        settings.MaxTimeMs = maxTimeMs;
        settings.Run = std::move(run);
        return hopcheck::RunCheckCommand(checkCommand, std::move(settings));
    }

    // The whole command's time counts from here: every client of the chain shares one deadline.
    if (maxTimeMs > 0) run->Deadline = hopcheck::TDeadline::After(maxTimeMs);
    hopcheck::TFetchOptions fetch = hopcheck::FetchOptionsFor(run, url);
    hopcheck::THopRecorder recorder;
    if (verbose || json) fetch.Observers.push_back(&recorder);
    if (verbose)
        recorder.OnHopDone = [](const hopcheck::THopRecord& Hop, int Index) {
            WriteTrace(hopcheck::HopTraceLines(Hop, Index));
        };

    // The report as standard output shows it: each line's CR LFs become LF and the line ends
    // with LF. The text format writes it as it comes; the JSON document keeps it for its
    // "report".
    hopcheck::TReportWriter writer(stdout);
    std::string reportText;
    const hopcheck::TLineSink keep(
        [&reportText](const std::string& Line) { reportText += hopcheck::CrLfToLf(Line) + '\n'; },
        [&reportText](const char* Data, size_t Size) { reportText += hopcheck::CrLfToLf(Data, Size) + '\n'; });
    const hopcheck::TLineSink sink = json ? keep : writer.Sink();

    int status = hopcheck::FR_GeneralError;
    try {
        std::string finalUrl;
        const hopcheck::TCommandResult result = hopcheck::RunFetchCommand(kind, url, sink, fetch, &finalUrl);
        status = result.Outcome;
        writer.Flush();
        const std::optional<hopcheck::TRedirectLoop> loop = hopcheck::FindRedirectLoop(recorder.Hops(), result.Outcome);
        if (verbose && loop) WriteTrace({hopcheck::LoopTraceLine(*loop)});
        if (json) {
            hopcheck::THopReport report;
            report.Command = command;
            report.Url = url;
            report.Outcome = result.Outcome;
            report.FinalUrl = finalUrl;
            report.Report = ReportLines(reportText);
            report.Hops = recorder.TakeHops();
            report.Loop = loop;
            WriteOut(hopcheck::HopReportJson(report));
        }
        std::fflush(stdout);
        if (result.Outcome == hopcheck::FR_NetworkError)
            std::fprintf(stderr, "%s\n", hopcheck::FailureLine(result.Error).c_str());
    } catch (const std::exception& e) {
        writer.Flush();
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    hopcheck::StatusEcho = nullptr;
    if (!writer.Flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "error: the report could not be written to standard output\n");
        return kExitOutput;
    }
    return status;
}
