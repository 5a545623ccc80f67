// SPDX-License-Identifier: MIT
// The redirect-following fetch routines, the records they fill and the routines they call back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/failure.h"
#include "app/core/redirect.h"
#include "util/stream.h"

namespace hopcheck {

class THTTPSend;
class TLineList;

// The outcome of a fetch (stored in one byte).
enum TFetchResult : uint8_t {
    FR_Ok = 0,                // the last exchange took place and no redirect was left to follow
    FR_NetworkError = 1,      // PerformRequest failed for the last URL tried
    FR_NoLocation = 2,        // a 301, 302 or 307 without a usable Location header line
    FR_GeneralError = 3,      // a hop was cut short before its outcome was known
    FR_TooManyRedirects = 4,  // the redirect bound was reached; the last response is described
};

// What FetchWithRedirects found out about the last hop of a chain. A value that moves as a
// whole; its body is the last client's document, handed over rather than copied.
struct TFetchInfo {
    TFetchResult Outcome = FR_GeneralError;  // how the last hop ended
    TMemoryStream Body;      // the last response's document, empty after a failed exchange
    int32_t ResultCode = 0;  // the client's ResultCode after the last exchange (500: no response)
    std::string FinalUrl;    // the URL of the last request of the chain
    std::string HeaderText;  // the client's Headers after the last exchange, lines ended by CR LF
    TFailure Error;          // the failure of the last exchange; Code 0 when it succeeded
    TLocationProblem LocationProblem = LP_None;  // why the last response's Location was not followed
};

// What TraceRedirects found out about the last hop of a chain. A plain value.
struct TUrlInfo {
    TFetchResult Outcome = FR_GeneralError;  // how the last hop ended
    std::string FinalUrl;    // the URL of the last request of the chain
    TFailure Error;          // the failure of the last exchange; Code 0 when it succeeded
    int Redirects = 0;       // redirects followed to reach FinalUrl
    TLocationProblem LocationProblem = LP_None;  // why the last response's Location was not followed
};

// The most redirects one command follows; the next one is reported as FR_TooManyRedirects.
constexpr int MaxRedirects = 20;

class THopObserver;

// When a hop's request is made again (--retry): after a time-out, an empty answer, a refused
// connection (with ConnRefused) or a status of 408, 429, 500, 502, 503 or 504.
struct TRetryRules {
    int Count = 0;              // the most tries after the first (0: none)
    int64_t DelayMs = -1;       // the wait before each (below 0: 1 s, doubled each time up to 10 min)
    int64_t MaxTimeMs = 0;      // no try starts after this long from the end of the first (0: no limit)
    bool ConnRefused = false;   // a refused connection is transient too
};

// How the fetch routines run a chain: its redirect rules and everything the run is configured
// with, passed in rather than kept anywhere else. The defaults are the routines' own.
struct TFetchOptions {
    // The most redirects followed; the next one is reported as FR_TooManyRedirects.
    int MaxRedirects = hopcheck::MaxRedirects;
    // Follow 303 and 308 as well as 301, 302 and 307.
    bool AllRedirects = false;
    // When a hop is tried again.
    TRetryRules Retry;
    // The method of every hop's request.
    std::string Method = "GET";
    // True: every hop's body is read and counted, not kept (the client's KeepDocument off), for
    // a command that prints no body; the last hop's document then comes back empty.
    bool CountBodiesOnly = false;
    // Applied to every client the routines and the commands create, before they set the
    // User-Agent (TLS settings, time-outs and the like).
    std::function<void(THTTPSend& Client)> SetupClient;
    // Applied before every request of the chain, each hop's included, with the URL about to
    // be requested, once the routine has prepared the client: the route of that URL (its
    // proxy) and the request options are set here.
    std::function<void(THTTPSend& Client, const std::string& Url)> PrepareRequest;
    // Edits the request head composed for Url (line 0 the request line) before it is sent.
    std::function<void(TLineList& Head, const std::string& Url)> EditHead;
    // Told of every hop, in this order, after PrepareRequest and EditHead.
    std::vector<THopObserver*> Observers;
};

// Receives the per-hop report when a routine runs with its echo flag set; starts empty.
using TStatusEcho = std::function<void(const std::string& Text)>;
// The header commands set it although they run with echo off: the routines call it only
// with echo on, and a caller that turns echo on finds it ready. The window and the twin
// empty it before the routine it holds goes away.
extern TStatusEcho StatusEcho;

// The User-Agent the fetch routines and the commands send.
extern const char* const FetchUserAgent;

// Readies Client as the fetch routines and the commands use it: Options' SetupClient applied,
// then the User-Agent FetchUserAgent.
void PrepareFetchClient(THTTPSend& Client, const TFetchOptions& Options);
// A new client, PrepareFetchClient applied.
std::unique_ptr<THTTPSend> NewFetchClient(const TFetchOptions& Options);

// Fetches Url with a client of its own per hop, following 301, 302 and 307 (at most
// MaxRedirects); Info describes the last hop. Failures are in Info.Outcome, never thrown.
void FetchWithRedirects(const std::string& Url, bool Echo, TFetchInfo& Info);
// The same without echo.
void FetchWithRedirects(const std::string& Url, TFetchInfo& Info);
// The same with Options.
void FetchWithRedirects(const std::string& Url, bool Echo, TFetchInfo& Info, const TFetchOptions& Options);

// Follows redirects with the caller's Client for every hop; Info describes the last hop.
// Without a client Info is left as it was.
void TraceRedirects(const std::string& Url, THTTPSend* Client, bool Echo, TUrlInfo& Info);
void TraceRedirects(const std::string& Url, THTTPSend* Client, bool Echo, TUrlInfo& Info,
                    const TFetchOptions& Options);

// The document of the last response of Url's chain (FetchWithRedirects without echo), the
// last client's own stream handed over; empty after a failed exchange.
TMemoryStream FetchHtml(const std::string& Url);
// The same, also handing back the rest of the record (its Body is left empty).
TMemoryStream FetchHtml(const std::string& Url, TFetchInfo& Info);

}  // namespace hopcheck
