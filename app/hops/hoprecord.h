// SPDX-License-Identifier: MIT
// One record per HTTP exchange of a redirect chain (a hop), the chain's report around them,
// and the search for a redirect loop in a chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/settings/route.h"
#include "socket/tlsfacts.h"

namespace hopcheck {

// The most of a head a record keeps by default, its line ends included: the lines that fit
// whole, or the first line's first bytes when it alone does not fit. A server's head of up to
// the client's limits (300 KiB) would otherwise be kept whole once per hop.
constexpr size_t HopHeadKeepLimit = 64 * 1024;

// Head's lines, each followed by CR LF, with the values of Authorization and
// Proxy-Authorization lines masked ("Authorization: Basic ***"): a head as a record keeps
// it, so that no view of a record shows a secret.
std::string MaskedHeadText(const TLineList& Head);
// One head line as MaskedHeadText writes it: a credential line masked, any other as it stands.
std::string MaskedHeadLine(const std::string& Line);
// Head's text as a record keeps it: masked when Mask (as MaskedHeadText), at most Limit
// bytes (whole lines, each followed by CR LF); Truncated tells whether anything was left out.
std::string KeptHeadText(const TLineList& Head, bool Mask, size_t Limit, bool& Truncated);
// Url with the password of its user information shown as "***" (UrlWithPasswordMasked); a
// reference without "scheme://" (a Location such as "mailto:a@b") as it stands.
std::string UrlWithoutPassword(const std::string& Url);

// The proxy an exchange went through.
struct THopProxy {
    TRouteKind Kind = RK_HttpProxy;  // never RK_Direct
    std::string Host;
    int Port = 0;
    std::string User;  // "" without credentials
};

// Durations of an exchange's steps in milliseconds; empty for a step that did not happen.
struct THopTimings {
    std::optional<double> Lookup;     // the target's (or proxy's) name lookup
    std::optional<double> Connect;    // TCP connect, including a proxy's handshake
    std::optional<double> Tls;        // the TLS handshake
    std::optional<double> Sent;       // connection ready to request head written
    std::optional<double> FirstByte;  // request written to the first response byte
    std::optional<double> Head;       // first byte to the end of the response head
    std::optional<double> Body;       // end of the head to the end of the body
    std::optional<double> Total;      // the whole exchange
};

// One exchange of a chain as it happened.
struct THopRecord {
    std::string Url;                   // the URL requested
    // The request head as composed (and sent, when RequestSent): its lines, request line
    // first, each followed by CR LF, without the empty line; the values of Authorization and
    // Proxy-Authorization masked (MaskedHeadText).
    std::string RequestHead;
    bool RequestHeadTruncated = false;  // RequestHead was cut at the recorder's HeadKeepLimit
    bool RequestSent = false;          // false: the exchange failed before the head went out
    std::optional<int32_t> Status;     // the status number; none when no status line arrived
    std::string Reason;                // the status line's reason text
    // The response head as received: the status line and the header lines, each followed by
    // CR LF (the empty line that ended it included); "" when no status line arrived. Cut at
    // the recorder's HeadKeepLimit (ResponseHeadTruncated).
    std::string ResponseHead;
    bool ResponseHeadTruncated = false;
    TRedirectDecision Redirect;        // the Location, its target and why it was not followed
    std::string RemoteAddress;         // the TCP peer (the proxy when proxied); "" without one
    int RemotePort = 0;
    // How the peer's address was found: "system" (a lookup of its own), "cache" (the run's
    // lookup cache), "resolve", "connect-to"; "" without a peer.
    std::string ResolvedBy;
    std::optional<THopProxy> Proxy;    // none: a direct connection
    bool Reused = false;               // the exchange ran on a connection kept from before
    // The protocol the request went out in: "HTTP/1.0", "HTTP/1.1", "HTTP/2" ("HTTP/0.9");
    // "" when it was not sent.
    std::string Protocol;
    std::string Alpn;                  // the protocol the TLS server chose by ALPN; "" for none
    THopTimings TimingsMs;
    std::optional<TTlsFacts> Tls;      // none for a plain connection
    int64_t BodyBytes = 0;             // the decoded body's size
    TFailure Error;                    // the failure of a failed exchange; Code 0 else
    bool Retry = false;                // the request of the hop before, made again by --retry

    // The request head's lines, request line first, without the empty line.
    std::vector<std::string> RequestLines() const;
    // The status line as it came; "" without one.
    std::string StatusLine() const;
    // The response's header lines, without the status line and the empty line.
    std::vector<std::string> HeaderLines() const;
};

// The lines of a head text (each followed by CR LF) from line From on, without the empty
// lines at its end.
std::vector<std::string> HeadTextLines(const std::string& Text, size_t From = 0);

// A cycle in a chain: the Location of hop From leads back to the URL of hop To (To <= From).
struct TRedirectLoop {
    int From = 0;
    int To = 0;
    std::vector<std::string> Urls;  // the URLs of hops To..From, in order
};

// A chain and what its command reported: one document per URL.
struct THopReport {
    std::string Command;              // "headers1", "headers2", "html"
    std::string Url;                  // as typed
    TFetchResult Outcome = FR_GeneralError;
    std::string FinalUrl;
    std::vector<std::string> Report;  // the command's standard-output lines, without line ends
    std::vector<THopRecord> Hops;
    std::optional<TRedirectLoop> Loop;
};

// "ok", "network-error", "no-location", "error", "too-many-redirects".
const char* OutcomeWord(TFetchResult Outcome);

// Url in the form two URLs are compared in (UrlComparableForm): scheme and host lower-cased,
// an empty or default port (80 for http, 443 for https) dropped, the fragment dropped.
std::string ComparableUrl(const std::string& Url);

// The redirects a chain followed: its hops but the first, the retries left out.
int FollowedRedirects(const std::vector<THopRecord>& Hops);

// The loop of a chain that ended with FR_TooManyRedirects: the first hop whose followed target
// equals (ComparableUrl) the URL of a hop at or before it. None for any other outcome, or
// when no target returns.
std::optional<TRedirectLoop> FindRedirectLoop(const std::vector<THopRecord>& Hops, TFetchResult Outcome);

}  // namespace hopcheck
