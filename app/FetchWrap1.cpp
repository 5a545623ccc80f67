// The redirect-following fetch routines, the records they fill and the routines they call back.
#include "app/FetchWrap1.h"

#include <memory>

#include "app/hoprecord.h"
#include "app/hoprecorder.h"
#include "app/urlresolve.h"
#include "http/httpclient.h"
#include "util/linelist.h"
#include "util/textutil.h"

namespace hopcheck {

TStatusEcho StatusEcho;
TClientSetup ClientSetup;
TRequestSetup RequestSetup;
const char* const FetchUserAgent = "FetchWrap1";

namespace {

bool IsFollowedRedirect(int32_t Code, const TFetchOptions& Options) {
    return Code == 301 || Code == 302 || Code == 307 || (Options.AllRedirects && (Code == 303 || Code == 308));
}

// The four per-hop echo calls: status, empty, the header text, empty.
void EchoExchange(THTTPSend& Client) {
    if (!StatusEcho)
        return;
    StatusEcho(std::to_string(Client.ResultCode()) + " " + Client.ResultString());
    StatusEcho(std::string());
    StatusEcho(Client.Headers().Text());
    StatusEcho(std::string());
}

// What the response in Client leaves to do after Redirects redirects: Target is the next
// URL to request (outcome FR_Ok), or empty with the chain's outcome (FR_Ok when the status
// is no followed redirect, FR_NoLocation, FR_TooManyRedirects). Decision tells the Location,
// the URL it resolves to and why it was not followed.
TFetchResult NextHop(const std::string& Url, THTTPSend& Client, int Redirects, const TFetchOptions& Options,
                     std::string& Target, TRedirectDecision& Decision) {
    Target.clear();
    Decision = TRedirectDecision();
    const int index = FindLocationLine(Client.Headers());
    if (index >= 0) {
        Decision.Location = HeaderLineValue(Client.Headers()[index]);
        Decision.Target = ResolveReference(Url, *Decision.Location);
    }
    if (!IsFollowedRedirect(Client.ResultCode(), Options)) {
        if (Decision.Location)
            Decision.Error = LP_NotFollowedCode;
        return FR_Ok;
    }
    if (!Decision.Target)
        return FR_NoLocation;
    // Control bytes would go back out on the wire in the next request.
    if (HasControlBytes(*Decision.Location)) {
        Decision.Error = LP_ControlBytes;
        return FR_NoLocation;
    }
    Decision.Error = CheckRedirectTarget(*Decision.Target);
    if (Decision.Error != LP_None)
        return FR_NoLocation;
    if (Redirects >= Options.MaxRedirects) {
        Decision.Error = LP_Bound;
        return FR_TooManyRedirects;
    }
    Target = *Decision.Target;
    return FR_Ok;
}

// One request of a chain on Client, with the per-request routine (the route of Url), the
// options' hook and the recorder around it.
bool Exchange(THTTPSend& Client, const std::string& Url, const TFetchOptions& Options) {
    if (RequestSetup)
        RequestSetup(Client, Url);
    if (Options.BeforeRequest)
        Options.BeforeRequest(Client, Url);
    if (Options.CountBodiesOnly)
        Client.KeepDocument = false;
    if (Options.Recorder)
        Options.Recorder->BeginHop(Client, Url);
    return Client.PerformRequest("GET", Url);
}

void EndExchange(THTTPSend& Client, bool Ok, const TFetchOptions& Options, const TRedirectDecision& Decision) {
    if (Options.Recorder)
        Options.Recorder->EndHop(Client, Ok, Decision);
}

// One hop; Redirects counts the redirects followed before it. The hop's client lives until
// the hops it starts have ended.
void FetchHop(const std::string& Url, bool Echo, TFetchInfo& Info, int Redirects, const TFetchOptions& Options) {
    Info.FinalUrl = Url;
    Info.Body.Clear();
    Info.Outcome = FR_GeneralError;
    Info.LocationProblem = LP_None;

    const std::unique_ptr<THTTPSend> client = NewFetchClient();
    if (!Exchange(*client, Url, Options)) {
        Info.ResultCode = client->ResultCode();
        Info.Outcome = FR_NetworkError;
        Info.HeaderText = client->Headers().Text();
        Info.ErrorCode = client->Sock().LastErrorCode();
        Info.ErrorText = client->Sock().LastErrorText();
        Info.ErrorReason = client->FailureReason();
        EndExchange(*client, false, Options, TRedirectDecision());
        return;
    }
    Info.ResultCode = client->ResultCode();
    if (Echo)
        EchoExchange(*client);
    Info.HeaderText = client->Headers().Text();
    Info.ErrorCode = 0;
    Info.ErrorText.clear();
    Info.ErrorReason.clear();

    std::string target;
    TRedirectDecision decision;
    Info.Outcome = NextHop(Url, *client, Redirects, Options, target, decision);
    Info.LocationProblem = decision.Error;
    EndExchange(*client, true, Options, decision);
    if (target.empty()) {
        // The last response of the chain: only its document is kept, taken from the client
        // as it is.
        Info.Body = std::move(client->Document());
        return;
    }
    Info.FinalUrl = target;
    TFetchInfo next;
    FetchHop(target, Echo, next, Redirects + 1, Options);
    Info = std::move(next);
}

void TraceHop(const std::string& Url, THTTPSend& Client, bool Echo, TUrlInfo& Info, int Redirects,
              const TFetchOptions& Options) {
    Client.ResetRequest();
    Info.Outcome = FR_GeneralError;
    Info.LocationProblem = LP_None;
    Info.FinalUrl = Url;
    Info.Redirects = Redirects;
    Info.ErrorCode = 0;
    Info.ErrorText.clear();
    Info.ErrorReason.clear();

    if (!Exchange(Client, Url, Options)) {
        Info.Outcome = FR_NetworkError;
        Info.ErrorCode = Client.Sock().LastErrorCode();
        Info.ErrorText = Client.Sock().LastErrorText();
        Info.ErrorReason = Client.FailureReason();
        EndExchange(Client, false, Options, TRedirectDecision());
        return;
    }
    if (Echo)
        EchoExchange(Client);

    std::string target;
    TRedirectDecision decision;
    Info.Outcome = NextHop(Url, Client, Redirects, Options, target, decision);
    Info.LocationProblem = decision.Error;
    EndExchange(Client, true, Options, decision);
    if (target.empty())
        return;
    Info.FinalUrl = target;
    TUrlInfo next;
    TraceHop(target, Client, Echo, next, Redirects + 1, Options);
    Info = std::move(next);
}

}  // namespace

std::unique_ptr<THTTPSend> NewFetchClient() {
    auto client = std::make_unique<THTTPSend>();
    if (ClientSetup)
        ClientSetup(*client);
    client->UserAgent = FetchUserAgent;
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

std::string HeaderLineValue(const std::string& Line) {
    const size_t colon = Line.find(':');
    if (colon == std::string::npos)
        return std::string();
    const size_t first = Line.find_first_not_of(" \t", colon + 1);
    if (first == std::string::npos)
        return std::string();
    const size_t last = Line.find_last_not_of(" \t");
    return Line.substr(first, last - first + 1);
}

int FindLocationLine(const TLineList& Headers) {
    for (int i = 1; i < Headers.Count(); ++i) {
        const std::string& line = Headers[i];
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (SameTextAscii(line.substr(0, colon), "Location") && !HeaderLineValue(line).empty())
            return i;
    }
    return -1;
}

}  // namespace hopcheck
