// SPDX-License-Identifier: MIT
// The redirect-following fetch routines, the records they fill and the routines they call back.
#include "app/core/FetchWrap1.h"

#include <memory>

#include "app/core/hopobserver.h"
#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "util/linelist.h"
#include "util/textutil.h"
#include "util/ticks.h"
#include "util/url.h"

namespace hopcheck {

TStatusEcho StatusEcho;
const char* const FetchUserAgent = "FetchWrap1";

namespace {

// The four per-hop echo calls: status, empty, the header text, empty.
void EchoExchange(THTTPSend& Client) {
    if (!StatusEcho)
        return;
    StatusEcho(std::to_string(Client.ResultCode()) + " " + Client.ResultString());
    StatusEcho(std::string());
    StatusEcho(Client.Headers().Text());
    StatusEcho(std::string());
}

// What the response in Client leaves to do after Redirects redirects: the chain's outcome
// (FR_Ok also when it goes on, to Decision's target; FR_NoLocation, FR_TooManyRedirects)
// and the decision about its Location.
TFetchResult NextHop(const std::string& Url, THTTPSend& Client, int Redirects, const TFetchOptions& Options,
                     TRedirectDecision& Decision) {
    Decision = DecideRedirect(Url, Client.ResultCode(), Client.Headers(), Redirects,
                              TRedirectRules{Options.MaxRedirects, Options.AllRedirects});
    if (!IsFollowedRedirect(Client.ResultCode(), Options.AllRedirects) || Decision.Followed())
        return FR_Ok;
    return Decision.Error == LP_Bound ? FR_TooManyRedirects : FR_NoLocation;
}

// One request of a chain on Client: the run's settings for Url, then the observers (told of
// a retry as such).
bool Exchange(THTTPSend& Client, const std::string& Url, const TFetchOptions& Options, bool Retry = false) {
    if (Options.PrepareRequest)
        Options.PrepareRequest(Client, Url);
    if (Options.CountBodiesOnly)
        Client.KeepDocument = false;
    for (THopObserver* observer : Options.Observers) {
        if (Retry)
            observer->BeginRetry(Client, Url);
        else
            observer->BeginHop(Client, Url);
    }
    const TExchangeHooks hooks(Client, Url, Options);
    // The client ends the user part at its first "@"; with each "@" of the user part encoded
    // it reads the host that ends it at the last, as the records and their masks do.
    return Client.PerformRequest(Options.Method, EncodeUserInfoAt(Url));
}

void EndExchange(THTTPSend& Client, bool Ok, const TFetchOptions& Options, const TRedirectDecision& Decision) {
    for (THopObserver* observer : Options.Observers)
        observer->EndHop(Client, Ok, Decision);
}

// Whether the exchange on Client (Failed: it failed) is worth another try under Rules.
bool Transient(THTTPSend& Client, bool Failed, const TRetryRules& Rules) {
    if (Failed) {
        const int32_t code = Client.Sock().LastErrorCode();
        // A time-out, an empty answer (closed or silent before a status line), a refusal.
        const bool noAnswer = Client.Headers().Empty() || Client.ResultCode() == 500;
        return code == SE_TimedOut || (code == SE_ConnectionReset && noAnswer) ||
               (code == SE_ConnectionRefused && Rules.ConnRefused);
    }
    switch (Client.ResultCode()) {
        case 408: case 429: case 500: case 502: case 503: case 504: return true;
        default: return false;
    }
}

// The wait before try Try (1 for the first retry): the response's Retry-After in seconds when
// it has one, else Rules' delay, else 1 s doubled each time up to 10 minutes.
int64_t RetryDelayMs(THTTPSend& Client, bool Failed, int Try, const TRetryRules& Rules) {
    if (!Failed) {
        const TLineList& head = Client.Headers();
        for (int i = 1; i < head.Count(); ++i) {
            const std::string& line = head[i];
            if (!StartsWithNoCase(line, "Retry-After:")) continue;
            const std::string value = TrimSpaces(line.substr(12));
            int64_t seconds = 0;
            if (IsDecimalDigits(value) && ParseDecimal(value, seconds) && seconds <= 600) return seconds * 1000;
        }
    }
    if (Rules.DelayMs >= 0) return Rules.DelayMs;
    const int64_t delay = int64_t(1000) << (Try - 1 < 10 ? Try - 1 : 10);
    return delay < 600000 ? delay : 600000;
}

// What the two routines' hops have in common: the exchange of Url on Client and the decision
// about its response. Fills the parts of a record both records have; answers the next URL to
// request, or "" when the chain ends here (Outcome tells how). Failed is true after a failed
// exchange.
template <typename TInfo>
std::string RunHop(const std::string& Url, THTTPSend& Client, bool Echo, TInfo& Info, int Redirects,
                   const TFetchOptions& Options, bool& Failed) {
    Info.Outcome = FR_GeneralError;
    Info.LocationProblem = LP_None;
    Info.FinalUrl = Url;
    Info.Error = TFailure();
    Failed = !Exchange(Client, Url, Options);
    const uint32_t started = TickNow();
    for (int tries = 1; tries <= Options.Retry.Count && Transient(Client, Failed, Options.Retry); ++tries) {
        const int64_t delay = RetryDelayMs(Client, Failed, tries, Options.Retry);
        const int64_t spent = static_cast<int64_t>(TickSpan(started, TickNow()));
        if (Options.Retry.MaxTimeMs > 0 && spent + delay > Options.Retry.MaxTimeMs) break;
        // No wait outlasts the run's time (-m).
        const TDeadline& deadline = Client.Sock().Deadline;
        if (deadline.IsSet() && deadline.RemainingMs() <= delay) break;
        // The try that failed is a hop of its own, its Location never followed.
        EndExchange(Client, !Failed, Options, TRedirectDecision());
        if (delay > 0) SleepMs(static_cast<uint32_t>(delay));
        Client.ResetRequest();
        Failed = !Exchange(Client, Url, Options, true);
    }
    if (Failed) {
        Info.Outcome = FR_NetworkError;
        Info.Error = FailureOf(Client);
        EndExchange(Client, false, Options, TRedirectDecision());
        return std::string();
    }
    if (Echo)
        EchoExchange(Client);
    TRedirectDecision decision;
    Info.Outcome = NextHop(Url, Client, Redirects, Options, decision);
    Info.LocationProblem = decision.Error;
    EndExchange(Client, true, Options, decision);
    if (!decision.Followed())
        return std::string();
    Info.FinalUrl = *decision.Target;
    return *decision.Target;
}

// One hop; Redirects counts the redirects followed before it. The hop's client lives until
// the hops it starts have ended.
void FetchHop(const std::string& Url, bool Echo, TFetchInfo& Info, int Redirects, const TFetchOptions& Options) {
    Info.Body.Clear();
    const std::unique_ptr<THTTPSend> client = NewFetchClient(Options);
    bool failed = false;
    const std::string target = RunHop(Url, *client, Echo, Info, Redirects, Options, failed);
    Info.ResultCode = client->ResultCode();
    Info.HeaderText = client->Headers().Text();
    if (target.empty()) {
        // The last response of the chain: only its document is kept, taken from the client
        // as it is.
        if (!failed)
            Info.Body = std::move(client->Document());
        return;
    }
    TFetchInfo next;
    FetchHop(target, Echo, next, Redirects + 1, Options);
    Info = std::move(next);
}

void TraceHop(const std::string& Url, THTTPSend& Client, bool Echo, TUrlInfo& Info, int Redirects,
              const TFetchOptions& Options) {
    Client.ResetRequest();
    Info.Redirects = Redirects;
    bool failed = false;
    const std::string target = RunHop(Url, Client, Echo, Info, Redirects, Options, failed);
    if (target.empty())
        return;
    TUrlInfo next;
    TraceHop(target, Client, Echo, next, Redirects + 1, Options);
    Info = std::move(next);
}

}  // namespace

void PrepareFetchClient(THTTPSend& Client, const TFetchOptions& Options) {
    if (Options.SetupClient)
        Options.SetupClient(Client);
    Client.UserAgent = FetchUserAgent;
}

std::unique_ptr<THTTPSend> NewFetchClient(const TFetchOptions& Options) {
    auto client = std::make_unique<THTTPSend>();
    PrepareFetchClient(*client, Options);
    return client;
}

void FetchWithRedirects(const std::string& Url, bool Echo, TFetchInfo& Info) {
    FetchWithRedirects(Url, Echo, Info, TFetchOptions());
}

void FetchWithRedirects(const std::string& Url, bool Echo, TFetchInfo& Info, const TFetchOptions& Options) {
    FetchHop(Url, Echo, Info, 0, Options);
}

void FetchWithRedirects(const std::string& Url, TFetchInfo& Info) {
    FetchWithRedirects(Url, false, Info);
}

void TraceRedirects(const std::string& Url, THTTPSend* Client, bool Echo, TUrlInfo& Info) {
    TraceRedirects(Url, Client, Echo, Info, TFetchOptions());
}

void TraceRedirects(const std::string& Url, THTTPSend* Client, bool Echo, TUrlInfo& Info,
                    const TFetchOptions& Options) {
    if (Client == nullptr)
        return;
    TraceHop(Url, *Client, Echo, Info, 0, Options);
}

TMemoryStream FetchHtml(const std::string& Url) {
    TFetchInfo info;
    return FetchHtml(Url, info);
}

TMemoryStream FetchHtml(const std::string& Url, TFetchInfo& Info) {
    FetchWithRedirects(Url, false, Info);
    return std::move(Info.Body);
}

}  // namespace hopcheck
