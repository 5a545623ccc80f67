// Checking the twin's command line and converting it into the run's settings, in the order
// the arguments are refused: the words, the URL, the limits, the request, check's own
// options, the proxies and TLS.
#include "app/twin/twin_settings.h"

#include <cstdio>
#include <utility>

#include "app/core/typedurl.h"
#include "app/twin/twin_exit.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

constexpr int kMaxRedirsLimit = 50;
// The longest time limit taken, in seconds: its milliseconds fit a socket's 32-bit time-out.
constexpr int64_t kMaxSeconds = 2147483;

// Refuses a bad argument: its line on stderr, and false.
bool Refuse(const std::string& Text) {
    BadArgument(Text);
    return false;
}

// No word is left over: an unknown option or a word after the URL is refused.
bool NoExtras(const TTwinCommandLine& Line) {
    if (Line.Extras.empty()) return true;
    const std::string& first = Line.Extras.front();
    if (first.size() > 1 && first[0] == '-') return Refuse("unknown option " + first);
    return Refuse("unexpected argument " + first);
}

// The command, its URL and the format.
bool TakeCommand(const TTwinCommandLine& Line, TTwinRun& Run) {
    Run.Check = Line.Command == "check";
    if (Line.Jobs && !Run.Check) return Refuse("option --jobs works with check only");
    if (Line.Command.empty() || (Line.Url.empty() && !Run.Check))
        return Refuse("a command and a URL are needed");
    if (!Run.Check && !CommandKindByName(Line.Command, Run.Kind))
        return Refuse("unknown command " + Line.Command);
    if (Line.Format != "text" && Line.Format != "json")
        return Refuse("option --format: " + Line.Format + " is neither text nor json");
    Run.Command = Line.Command;
    Run.Json = Line.Format == "json";
    Run.Verbose = Line.Verbose;
    return true;
}

// The typed URL, read as its href (for check, the word is the list's file, taken as it
// stands); a URL the parser refuses is a bad argument.
bool TakeUrl(const TTwinCommandLine& Line, TTwinRun& Run) {
    if (Run.Check) {
        Run.Url = Line.Url;
        return true;
    }
    std::string problem;
    if (!CheckTypedUrl(Line.Url, Run.Url, problem)) {
        std::fprintf(stderr, "hopcheck-cli: %s\n", problem.c_str());
        return false;
    }
    return true;
}

// The redirect rules, the time limits and the largest body.
bool TakeLimits(const TTwinCommandLine& Line, TTwinRun& Run) {
    TRunSettings& run = *Run.Settings;
    run.AllRedirects = Line.AllRedirects;
    if (Line.MaxRedirs) {
        const std::string& text = *Line.MaxRedirs;
        const bool digits = text.size() <= 2 && IsDecimalDigits(text);
        if (!digits || std::stoi(text) > kMaxRedirsLimit)
            return Refuse("option --max-redirs: " + text + " is no number from 0 to 50");
        run.MaxRedirects = std::stoi(text);
    }
    int64_t connectTimeoutMs = 0;
    if (Line.MaxTime && !ParseSeconds(*Line.MaxTime, Run.MaxTimeMs))
        return Refuse("option --max-time: " + *Line.MaxTime + " is no number of seconds");
    if (Line.ConnectTimeout && !ParseSeconds(*Line.ConnectTimeout, connectTimeoutMs))
        return Refuse("option --connect-timeout: " + *Line.ConnectTimeout + " is no number of seconds");
    run.ConnectTimeoutMs = static_cast<int32_t>(connectTimeoutMs);
    if (Line.MaxFileSize && (!IsDecimalDigits(*Line.MaxFileSize) || !ParseDecimal(*Line.MaxFileSize, run.MaxFileSize)))
        return Refuse("option --max-filesize: " + *Line.MaxFileSize + " is no number of bytes");
    return true;
}

// The User-Agent, the header edits and the protocol of every request.
bool TakeRequest(const TTwinCommandLine& Line, TTwinRun& Run) {
    TRequestOptions& request = Run.Settings->Request;
    if (Line.UserAgent) {
        if (HasControlBytes(*Line.UserAgent, true)) return Refuse("option -A: control bytes in the user agent");
        request.UserAgent = *Line.UserAgent;
    }
    for (const std::string& text : Line.Headers) {
        THeaderEdit edit;
        std::string why;
        if (!ParseHeaderEdit(text, edit, why)) return Refuse("option -H: " + why);
        request.Headers.push_back(std::move(edit));
    }
    request.Protocol = Line.Protocol;
    request.Http2PriorKnowledge = Line.Http2PriorKnowledge && Line.Protocol == "2";
    return true;
}

// check's workers, format and list; -v is not for check.
bool TakeCheckOptions(const TTwinCommandLine& Line, TTwinRun& Run) {
    if (!Run.Check) return true;
    if (Line.Verbose) return Refuse("option -v cannot be used with check");
    if (Line.Jobs && !ParseJobCount(*Line.Jobs, Run.CheckCommand.Jobs))
        return Refuse("option --jobs: " + *Line.Jobs + " is no number from 1 to 256");
    Run.CheckCommand.Json = Run.Json;
    Run.CheckCommand.File = Run.Url;
    return true;
}

// The proxy settings (the options over the environment; an unusable one is a bad argument)
// and TLS.
bool TakeProxiesAndTls(const TTwinCommandLine& Line, TTwinRun& Run) {
    TRunSettings& run = *Run.Settings;
    const std::string proxyError = run.Proxies.Load(ProcessEnvironment, Line.Proxy, Line.ProxyUser, Line.NoProxy);
    if (!proxyError.empty()) return Refuse(proxyError);
    run.Insecure = Line.Insecure;
    run.CaFile = Line.CaFile;
    return true;
}

}  // namespace

bool ParseSeconds(const std::string& Text, int64_t& Milliseconds) {
    const size_t dot = Text.find('.');
    const std::string whole = Text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : Text.substr(dot + 1);
    const auto digits = [](const std::string& T) { return T.empty() || IsDecimalDigits(T); };
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return false;
    if (whole.size() > 7) return false;
    int64_t ms = whole.empty() ? 0 : std::stoll(whole) * 1000;
    for (size_t i = 0, scale = 100; i < fraction.size() && i < 3; ++i, scale /= 10)
        ms += (fraction[i] - '0') * static_cast<int64_t>(scale);
    if (ms > kMaxSeconds * 1000) return false;
    Milliseconds = ms;
    return true;
}

bool MakeTwinRun(const TTwinCommandLine& Line, TTwinRun& Run) {
    return NoExtras(Line) && TakeCommand(Line, Run) && TakeUrl(Line, Run) && TakeLimits(Line, Run) &&
           TakeRequest(Line, Run) && TakeCheckOptions(Line, Run) && TakeProxiesAndTls(Line, Run);
}

}  // namespace hopcheck
