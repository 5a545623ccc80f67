// SPDX-License-Identifier: MIT
// Checking the twin's command line and converting it into the run's settings, in the order
// the arguments are refused: the words, the URL, the limits, the request, check's own
// options, the proxies and TLS.
#include "app/twin/twin_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "app/core/typedurl.h"
#include "app/twin/twin_exit.h"
#include "app/twin/twin_options.h"
#include "app/twin/twin_writeout.h"
#include "util/textcode.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

constexpr int kMaxRedirsLimit = 50;
// The longest time limit taken, in seconds: its milliseconds fit a socket's 32-bit time-out.
constexpr int64_t kMaxSeconds = 2147483;

// Reads File whole into Text, or (with StopAfter) its first bytes only; false with Problem
// set when it cannot be read or holds more than MaxBytes.
bool ReadSmallFile(const std::string& File, size_t MaxBytes, std::string& Text, std::string& Problem,
                   bool StopAfter = false) {
    int fd = -1;
    if (!OpenForReading(File, fd, Problem)) return false;
    Text.clear();
    char buffer[16384];
    bool ok = true;
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Problem = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            Text.append(buffer, static_cast<size_t>(n));
            if (Text.size() > MaxBytes && StopAfter) break;
            if (Text.size() > MaxBytes) {
                Problem = "longer than " + std::to_string(MaxBytes) + " bytes";
                ok = false;
            }
        }
    }
    ::close(fd);
    return ok;
}

// The longest file of header lines -H @FILE reads.
constexpr size_t kMaxHeaderFileBytes = 1 << 20;

// The lines of File, each without its LF and a CR before it; false with Problem set when the
// file cannot be read or is longer than kMaxHeaderFileBytes.
bool ReadHeaderFile(const std::string& File, std::vector<std::string>& Lines, std::string& Problem) {
    std::string text;
    if (!ReadSmallFile(File, kMaxHeaderFileBytes, text, Problem)) return false;
    Lines = SplitLines(text);
    for (std::string& line : Lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Refuses a bad argument: its line on stderr, and false.
bool Refuse(const std::string& Text) {
    BadArgument(Text);
    return false;
}

// No word is left over: an unknown option or a word after the URL is refused.
bool NoExtras(const TTwinCommandLine& Line) {
    if (!Line.Unknown.empty()) return Refuse("unknown option " + Line.Unknown.front());
    if (!Line.Extras.empty()) return Refuse("unexpected argument " + Line.Extras.front());
    return true;
}

// Whether Option was given on Line.
bool OptionGiven(const TTwinOption& Option, const TTwinCommandLine& Line) {
    if (Option.Flag) return Line.*Option.Flag;
    if (Option.Text) return static_cast<bool>(Line.*Option.Text);
    if (Option.Lines) return !(Line.*Option.Lines).empty();
    return false;
}

// No option the table keeps to Commands was given; else the first one is refused by its long
// name, followed by Why.
bool NoOptionOf(TOptionCommands Commands, const TTwinCommandLine& Line, const std::string& Why) {
    for (const TTwinOption& option : TwinOptions()) {
        if (option.Commands != Commands || !OptionGiven(option, Line)) continue;
        return Refuse("option " + OptionNames(option).back() + Why);
    }
    return true;
}

// The command, its URL and the format.
bool TakeCommand(const TTwinCommandLine& Line, TTwinRun& Run) {
    Run.Check = Line.Command == "check";
    Run.Summary = Line.Command == "summary";
    if (!Run.Check && !NoOptionOf(TOptionCommands::CheckOnly, Line, " works with check only")) return false;
    if (Line.Command.empty()) return Refuse("a command and a URL are needed");
    if (!Run.Check && !Run.Summary && !CommandKindByName(Line.Command, Run.Kind))
        return Refuse("unknown command " + Line.Command);
    if (Line.Url.empty() && !Run.Check && !Run.Summary) return Refuse("a command and a URL are needed");
    if (Line.Format != "text" && Line.Format != "json" && Line.Format != "html")
        return Refuse("option --format: " + Line.Format + " is none of text, json and html");
    if (Line.Format == "html" && !Run.Check) return Refuse("option --format html works with check only");
    if (Line.Format != "text" && Run.Summary) return Refuse("option --format: summary writes text only");
    if (Line.Verbose && Run.Summary) return Refuse("option -v cannot be used with summary");
    if ((Run.Check || Run.Summary) && !NoOptionOf(TOptionCommands::FetchOnly, Line, " cannot be used with " + Line.Command))
        return false;
    Run.ShowErrors = !Line.Silent || Line.ShowError;
    Run.Fail = Line.Fail;
    Run.Output = Line.Output;
    Run.WriteOut = Line.WriteOut;
    std::string why;
    if (Line.WriteOut && !CheckWriteOut(*Line.WriteOut, why)) return Refuse("option -w: " + why);
    Run.Command = Line.Command;
    Run.Json = Line.Format == "json";
    Run.Verbose = Line.Verbose;
    return true;
}

// The typed URL, read as its href (for check, the word is the list's file, taken as it
// stands); a URL the parser refuses is a bad argument.
bool TakeUrl(const TTwinCommandLine& Line, TTwinRun& Run) {
    if (Run.Check || Run.Summary) {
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
    if (Line.Ipv4 && Line.Ipv6) return Refuse("options -4 and -6 cannot be used together");
    run.Family = Line.Ipv4 ? SF_IP4 : Line.Ipv6 ? SF_IP6 : SF_Any;
    std::string why;
    for (const std::string& text : Line.Resolve) {
        TResolveEntry entry;
        if (!ParseResolveEntry(text, entry, why)) return Refuse("option --resolve: " + why);
        run.Resolves.push_back(std::move(entry));
    }
    for (const std::string& text : Line.ConnectTo) {
        TConnectToEntry entry;
        if (!ParseConnectToEntry(text, entry, why)) return Refuse("option --connect-to: " + why);
        run.ConnectTos.push_back(std::move(entry));
    }
    if (Line.MaxRedirs) {
        const std::string& text = *Line.MaxRedirs;
        if (!ParseCount(text, kMaxRedirsLimit, run.MaxRedirects))
            return Refuse("option --max-redirs: " + text + " is no number from 0 to 50");
    }
    int64_t connectTimeoutMs = 0;
    if (Line.MaxTime && !ParseSeconds(*Line.MaxTime, Run.MaxTimeMs))
        return Refuse("option --max-time: " + *Line.MaxTime + " is no number of seconds");
    if (Line.ConnectTimeout && !ParseSeconds(*Line.ConnectTimeout, connectTimeoutMs))
        return Refuse("option --connect-timeout: " + *Line.ConnectTimeout + " is no number of seconds");
    run.ConnectTimeoutMs = static_cast<int32_t>(connectTimeoutMs);
    if (Line.Retry) {
        const std::string& text = *Line.Retry;
        if (!ParseCount(text, 100, run.Retry.Count))
            return Refuse("option --retry: " + text + " is no number from 0 to 100");
    }
    if (Line.RetryDelay && !ParseSeconds(*Line.RetryDelay, run.Retry.DelayMs))
        return Refuse("option --retry-delay: " + *Line.RetryDelay + " is no number of seconds");
    if (Line.RetryDelay && run.Retry.DelayMs == 0) run.Retry.DelayMs = -1;  // 0: the doubling wait
    if (Line.RetryMaxTime && !ParseSeconds(*Line.RetryMaxTime, run.Retry.MaxTimeMs))
        return Refuse("option --retry-max-time: " + *Line.RetryMaxTime + " is no number of seconds");
    run.Retry.ConnRefused = Line.RetryConnRefused;
    if (Line.MaxFileSize && !ParseByteSize(*Line.MaxFileSize, run.MaxFileSize))
        return Refuse("option --max-filesize: " + *Line.MaxFileSize + " is no number of bytes");
    return true;
}

// Whether an -H edit names Name (in any case).
bool EditNames(const std::vector<THeaderEdit>& Edits, const std::string& Name) {
    for (const THeaderEdit& edit : Edits)
        if (SameTextAscii(edit.Name, Name)) return true;
    return false;
}

// The header lines of -e, -u and -b, after the -H edits; an -H line of the same name takes
// their place. Authorization and Cookie go only to the typed URL's origin, as a custom one.
bool TakeOptionLines(const TTwinCommandLine& Line, TRequestOptions& Request) {
    const struct {
        const std::optional<std::string>& text;
        const char* option;
        const char* name;
    } lines[] = {{Line.Referer, "-e", "Referer"}, {Line.User, "-u", "Authorization"}, {Line.Cookie, "-b", "Cookie"}};
    for (const auto& l : lines) {
        if (!l.text) continue;
        if (HasControlBytes(*l.text, true)) return Refuse(std::string("option ") + l.option + ": control bytes in the value");
        if (EditNames(Request.Headers, l.name)) continue;
        std::string value = *l.text;
        if (std::string(l.option) == "-u") {
            // "USER:PASSWORD"; a user without ":" has an empty password.
            if (value.find(':') == std::string::npos) value += ':';
            value = "Basic " + EncodeBase64Text(value);
        }
        if (std::string(l.option) == "-b" && value.find('=') == std::string::npos)
            return Refuse("option -b: " + value + " is no NAME=VALUE list (cookie files are not read)");
        THeaderEdit edit;
        edit.Name = l.name;
        edit.Value = value;
        Request.Headers.push_back(std::move(edit));
    }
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
        // "@FILE": the lines of FILE, each a header option of its own.
        std::vector<std::string> texts{text};
        std::string where;
        if (!text.empty() && text[0] == '@') {
            const std::string file = text.substr(1);
            std::string problem;
            if (!ReadHeaderFile(file, texts, problem)) return Refuse("option -H: cannot read " + file + ": " + problem);
            where = file + " line ";
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            if (!where.empty() && texts[i].empty()) continue;
            THeaderEdit edit;
            std::string why;
            if (!ParseHeaderEdit(texts[i], edit, why))
                return Refuse("option -H: " + (where.empty() ? "" : where + std::to_string(i + 1) + ": ") + why);
            request.Headers.push_back(std::move(edit));
        }
    }
    if (!TakeOptionLines(Line, request)) return false;
    if (Line.Head) request.Method = "HEAD";
    request.Protocol = Line.Protocol;
    request.Http2PriorKnowledge = Line.Http2PriorKnowledge && Line.Protocol == "2";
    return true;
}

// check's workers, format and list.
bool TakeCheckOptions(const TTwinCommandLine& Line, TTwinRun& Run) {
    if (!Run.Check) return true;
    if (Line.Jobs && !ParseJobCount(*Line.Jobs, Run.CheckCommand.Jobs))
        return Refuse("option --jobs: " + *Line.Jobs + " is no number from 1 to 4096");
    if (Line.PerHost && !ParsePerHostCount(*Line.PerHost, Run.CheckCommand.PerHost))
        return Refuse("option --per-host: " + *Line.PerHost + " is no number from 0 to 4096");
    if (Line.MaxRedirectsExpected) {
        const std::string& text = *Line.MaxRedirectsExpected;
        if (!ParseCount(text, kMaxRedirsLimit, Run.CheckCommand.MaxRedirectsExpected))
            return Refuse("option --max-redirects-expected: " + text + " is no number from 0 to 50");
    }
    Run.CheckCommand.Json = Run.Json;
    Run.CheckCommand.Html = Line.Format == "html";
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
    // The CA file is read before anything is sent, whatever the URL's scheme: a redirect may
    // lead to https.
    std::string start, problem;
    if (Line.CaFile && !ReadSmallFile(*Line.CaFile, 0, start, problem, true)) {
        std::fprintf(stderr, "hopcheck-cli: cannot read the CA file %s: %s\n", Line.CaFile->c_str(), problem.c_str());
        Run.RefusedWith = kTwinExitCaFile;
        return false;
    }
    run.CaFile = Line.CaFile;
    return true;
}

}  // namespace

bool ParseSeconds(const std::string& Text, int64_t& Milliseconds) {
    // [+] digits [. digits] [(e|E) [+|-] digits], at least one digit before the exponent.
    size_t at = Text.empty() || Text[0] != '+' ? 0 : 1;
    std::string digits;  // the mantissa's digits, the point left out
    int64_t exponent = 0;  // the power of ten the digits are multiplied by
    bool point = false;
    for (; at < Text.size() && Text[at] != 'e' && Text[at] != 'E'; ++at) {
        const char c = Text[at];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits += c;
            if (point) --exponent;
        } else {
            return false;
        }
    }
    if (digits.empty()) return false;
    if (at < Text.size()) {
        std::string power = Text.substr(at + 1);
        const bool negative = !power.empty() && power[0] == '-';
        if (!power.empty() && (power[0] == '-' || power[0] == '+')) power.erase(0, 1);
        if (!IsDecimalDigits(power)) return false;
        // Beyond four digits an exponent only says "zero" or "too long".
        const int64_t value = power.size() > 4 ? 99999 : std::stoll(power);
        exponent += negative ? -value : value;
    }
    exponent += 3;  // seconds to milliseconds
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (exponent < 0) {
        // Fractions below a millisecond are dropped.
        const int64_t cut = -exponent;
        digits = cut >= static_cast<int64_t>(digits.size()) ? std::string() : digits.substr(0, digits.size() - cut);
    } else if (!digits.empty()) {
        if (static_cast<int64_t>(digits.size()) + exponent > 10) return false;
        digits.append(static_cast<size_t>(exponent), '0');
    }
    const int64_t ms = digits.empty() ? 0 : std::stoll(digits);
    if (ms > kMaxSeconds * 1000) return false;
    Milliseconds = ms;
    return true;
}

bool ParseByteSize(const std::string& Text, int64_t& Bytes) {
    if (Text.empty()) return false;
    int shift = 0;
    switch (Text.back()) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        default: break;
    }
    const std::string number = shift ? Text.substr(0, Text.size() - 1) : Text;
    int64_t value = 0;
    if (!IsDecimalDigits(number) || !ParseDecimal(number, value)) return false;
    if (value > (INT64_MAX >> shift)) return false;
    Bytes = value << shift;
    return true;
}

bool MakeTwinRun(const TTwinCommandLine& Line, TTwinRun& Run) {
    return NoExtras(Line) && TakeCommand(Line, Run) && TakeUrl(Line, Run) && TakeLimits(Line, Run) &&
           TakeRequest(Line, Run) && TakeCheckOptions(Line, Run) && TakeProxiesAndTls(Line, Run);
}

}  // namespace hopcheck
