// The redirect-following fetch routines, the records they fill and the routines they call back.
#include "app/FetchWrap1.h"

#include <memory>

#include "app/StreamWrap1.h"
#include "app/urlresolve.h"
#include "http/httpclient.h"
#include "util/linelist.h"
#include "util/textutil.h"

namespace hopcheck {

TStatusEcho StatusEcho;
TClientSetup ClientSetup;
TRequestSetup RequestSetup;

namespace {

const char* const kUserAgent = "FetchWrap1";

bool IsFollowedRedirect(int32_t Code) { return Code == 301 || Code == 302 || Code == 307; }

// The four per-hop echo calls: status, empty, the header text, empty.
void EchoExchange(THTTPSend& Client) {
    if (!StatusEcho)
        return;
    StatusEcho(std::to_string(Client.ResultCode()) + " " + Client.ResultString());
    StatusEcho(std::string());
    StatusEcho(Client.Headers().Text());
    StatusEcho(std::string());
}

// The redirect target of the response in Client, resolved against Url; "" when there is none.
std::string RedirectTarget(const std::string& Url, THTTPSend& Client) {
    const int index = FindLocationLine(Client.Headers());
    if (index < 0)
        return std::string();
    return ResolveReference(Url, HeaderLineValue(Client.Headers()[index]));
}

// What the response in Client leaves to do after Redirects redirects: Target is the next
// URL to request (outcome FR_Ok), or empty with the chain's outcome (FR_Ok when the status
// is no followed redirect, FR_NoLocation, FR_TooManyRedirects).
TFetchResult NextHop(const std::string& Url, THTTPSend& Client, int Redirects, std::string& Target) {
    Target.clear();
    if (!IsFollowedRedirect(Client.ResultCode()))
        return FR_Ok;
    const std::string next = RedirectTarget(Url, Client);
    if (next.empty())
        return FR_NoLocation;
    if (Redirects >= MaxRedirects)
        return FR_TooManyRedirects;
    Target = next;
    return FR_Ok;
}

// One hop; Redirects counts the redirects followed before it. The hop's client lives until
// the hops it starts have ended.
void FetchHop(const std::string& Url, bool Echo, TFetchInfo& Info, int Redirects) {
    Info.FinalUrl = Url;
    Info.Body.clear();
    Info.Outcome = FR_GeneralError;

    const std::unique_ptr<THTTPSend> client = NewFetchClient();
    if (RequestSetup)
        RequestSetup(*client, Url);
    if (!client->PerformRequest("GET", Url)) {
        Info.ResultCode = client->ResultCode();
        Info.Outcome = FR_NetworkError;
        Info.HeaderText = client->Headers().Text();
        Info.ErrorCode = client->Sock().LastErrorCode();
        Info.ErrorText = client->Sock().LastErrorText();
        return;
    }
    Info.ResultCode = client->ResultCode();
    if (Echo)
        EchoExchange(*client);
    Info.HeaderText = client->Headers().Text();
    Info.ErrorCode = 0;
    Info.ErrorText.clear();

    std::string target;
    Info.Outcome = NextHop(Url, *client, Redirects, target);
    if (target.empty()) {
        // The last response of the chain: only its document is kept.
        Info.Body = StreamToText(client->Document());
        return;
    }
    Info.FinalUrl = target;
    TFetchInfo next;
    FetchHop(target, Echo, next, Redirects + 1);
    Info = std::move(next);
}

void TraceHop(const std::string& Url, THTTPSend& Client, bool Echo, TUrlInfo& Info, int Redirects) {
    Client.ResetRequest();
    Info.Outcome = FR_GeneralError;
    Info.FinalUrl = Url;
    Info.ErrorCode = 0;
    Info.ErrorText.clear();

    if (RequestSetup)
        RequestSetup(Client, Url);
    if (!Client.PerformRequest("GET", Url)) {
        Info.Outcome = FR_NetworkError;
        Info.ErrorCode = Client.Sock().LastErrorCode();
        Info.ErrorText = Client.Sock().LastErrorText();
        return;
    }
    if (Echo)
        EchoExchange(Client);

    std::string target;
    Info.Outcome = NextHop(Url, Client, Redirects, target);
    if (target.empty())
        return;
    Info.FinalUrl = target;
    TUrlInfo next;
    TraceHop(target, Client, Echo, next, Redirects + 1);
    Info = std::move(next);
}

}  // namespace

std::unique_ptr<THTTPSend> NewFetchClient() {
    auto client = std::make_unique<THTTPSend>();
    if (ClientSetup)
        ClientSetup(*client);
    client->UserAgent = kUserAgent;
    return client;
}

void FetchWithRedirects(const std::string& Url, bool Echo, TFetchInfo& Info) {
    FetchHop(Url, Echo, Info, 0);
}

void FetchWithRedirects(const std::string& Url, TFetchInfo& Info) {
    FetchWithRedirects(Url, false, Info);
}

void TraceRedirects(const std::string& Url, THTTPSend* Client, bool Echo, TUrlInfo& Info) {
    if (Client == nullptr)
        return;
    TraceHop(Url, *Client, Echo, Info, 0);
}

std::string FetchHtml(const std::string& Url) {
    TFetchInfo info;
    return FetchHtml(Url, info);
}

std::string FetchHtml(const std::string& Url, TFetchInfo& Info) {
    FetchWithRedirects(Url, false, Info);
    return Info.Body;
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
