// SPDX-License-Identifier: MIT
// The verbose trace of a chain.
#include "app/hops/hoptrace.h"

#include <cstdio>

#include "app/settings/route.h"
#include "util/terminaltext.h"
#include "util/textutil.h"
#include "util/url.h"

namespace hopcheck {

namespace {

std::string Ms(double Value) {
    // The buffer bounds the text: snprintf cuts a value too long for it and still ends it with a
    // NUL.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", Value);
    return text;
}

void AddTiming(std::string& Line, const char* Name, const std::optional<double>& Value) {
    if (!Value) return;
    // The separator goes in before each entry but the first, so skipped steps leave no stray
    // comma.
    if (!Line.empty()) Line += ", ";
    Line += std::string(Name) + " " + Ms(*Value);
}

// The host the client connects to for Url (its user part ended by the last "@").
std::string HostOf(const std::string& Url) { return SplitRequestUrl(Url).Host; }

// "via SOCKS 5 at host:port", "via a CONNECT tunnel at host:port as alice", ...
std::string RouteText(const THopProxy& Proxy) {
    // The record's proxy is turned back into a route so that DescribeRoute supplies the wording.
    TRoute route;
    route.Kind = Proxy.Kind;
    route.Host = Proxy.Host;
    route.Port = std::to_string(Proxy.Port);
    route.User = Proxy.User;  // the record holds no password
    return DescribeRoute(route);
}

// The line that says a record kept only the first part of a head.
std::string HeadCutText(const char* Which) {
    return std::string("The ") + Which + " head is longer than a record keeps: only its first lines are shown";
}

}  // namespace

std::string EscapeForTerminal(const std::string& Text) { return EscapeTerminalUnsafe(Text, HexEscape); }

// The lines follow the exchange: connection, TLS, request, response, failure, timings, redirect
// decision, summary. "* " marks the trace's own remarks, ">" the request and "<" the response.
// Text from the record passes through EscapeForTerminal before it is added, and a new line must do
// the same, since a server chooses much of it.
std::vector<std::string> HopTraceLines(const THopRecord& Hop, int Index) {
    std::vector<std::string> out;
    const auto info = [&out](const std::string& Text) { out.push_back("* " + EscapeForTerminal(Text)); };
    // The method as the request line has it (HEAD under -I); GET before a head was composed.
    const std::string requestLine = Hop.RequestHead.substr(0, Hop.RequestHead.find(' '));
    // "HEAD / HTTP/1.1" gives "HEAD". When the first space comes only after a line end, or there
    // is none, the cut text holds a CR and is no method, so GET is shown.
    const std::string method = requestLine.empty() || requestLine.find('\r') != std::string::npos ? "GET" : requestLine;
    info("Hop " + std::to_string(Index) + ": " + method + " " + UrlWithoutPassword(Hop.Url) + (Hop.Retry ? " (retry)" : ""));
    if (Hop.ResolvedBy == "cache") info("Address of " + HostOf(Hop.Url) + " taken from the run's lookup cache");
    if (!Hop.RemoteAddress.empty()) {
        const std::string port = std::to_string(Hop.RemotePort);
        if (Hop.Reused)
            info("Re-using existing connection with host " + HostOf(Hop.Url) + " (" + Hop.RemoteAddress + ") port " +
                 port);
        else
            info("Connected to " + HostOf(Hop.Url) + " (" + Hop.RemoteAddress + ") port " + port);
    }
    // A proxy is named even when no peer was reached, because the recorder reads the route before
    // the exchange. "direct" is claimed only once there is a peer address.
    if (Hop.Proxy)
        info("Route: " + RouteText(*Hop.Proxy));
    else if (!Hop.RemoteAddress.empty())
        info("Route: direct");
    if (Hop.Tls) {
        const TTlsFacts& tls = *Hop.Tls;
        if (tls.Resumed) info("TLS session resumed");
        info("SSL connection using " + tls.Version + " / " + tls.Cipher);
        info("Server certificate:");
        info(" subject: " + tls.Subject);
        info(" expire date: " + tls.NotAfter);
        info(" issuer: " + tls.Issuer);
        info(tls.Verified ? " SSL certificate verify ok." : " SSL certificate not verified.");
    }
    // Only an exchange that offered HTTP/2 names its protocol.
    if (!Hop.Alpn.empty()) info("ALPN: server accepted " + Hop.Alpn);
    if (Hop.Protocol == "HTTP/2") info("using HTTP/2");
    // A head can be composed and recorded although the connection then failed; it is shown only if
    // it was sent. The bare "> " stands for the empty line that ends a head, which RequestLines
    // leaves out.
    if (Hop.RequestSent) {
        for (const std::string& line : Hop.RequestLines()) out.push_back("> " + EscapeForTerminal(line));
        out.push_back("> ");
        if (Hop.RequestHeadTruncated) info(HeadCutText("request"));
    }
    if (Hop.Status) {
        out.push_back("< " + EscapeForTerminal(Hop.StatusLine()));
        for (const std::string& line : Hop.HeaderLines()) out.push_back("< " + EscapeForTerminal(line));
        out.push_back("< ");
        if (Hop.ResponseHeadTruncated) info(HeadCutText("response"));
    }
    if (Hop.Error.Code != 0) info("Error " + std::to_string(Hop.Error.Code) + ": " + FailureText(Hop.Error));
    // Steps without a value are skipped, so a reused connection may show no lookup or connect. Two
    // steps of 1.25 and 12 read "lookup 1.250 ms, connect 12.000 ms".
    const THopTimings& t = Hop.TimingsMs;
    std::string timings;
    AddTiming(timings, "lookup", t.Lookup);
    AddTiming(timings, "connect", t.Connect);
    AddTiming(timings, "tls", t.Tls);
    AddTiming(timings, "sent", t.Sent);
    AddTiming(timings, "first byte", t.FirstByte);
    AddTiming(timings, "head", t.Head);
    AddTiming(timings, "body", t.Body);
    AddTiming(timings, "total", t.Total);
    info("Timings: " + timings);

    const TRedirectDecision& r = Hop.Redirect;
    // The resolved target is preferred, then the Location as received; with neither, where is
    // empty. The password is masked here once for all the cases below.
    const std::string where = UrlWithoutPassword(r.Target ? *r.Target : r.Location ? *r.Location : std::string());
    switch (r.Error) {
        case LP_None:
            // LP_None also covers a hop that had nothing to follow, which adds no line.
            if (r.Followed()) info("Issue another request to this URL: '" + where + "'");
            break;
        case LP_NotFollowedCode:
            info("Not following the Location of status " + std::to_string(Hop.Status.value_or(0)) + ": '" + where + "'");
            break;
        case LP_Bound: info("Maximum redirects followed; not following '" + where + "'"); break;
        case LP_Scheme: info("Not following '" + where + "': its scheme is not http or https"); break;
        // Unlike the other refusals, this one does not print the Location.
        case LP_ControlBytes: info("Not following a Location that carries a NUL byte"); break;
        case LP_InvalidUrl: info("Not following '" + where + "': it is not a valid URL"); break;
    }

    // A status takes precedence over a failure here: an exchange that got status 200 and then
    // failed reads "200 OK", and its error code is added at the end of the line.
    std::string summary = "Hop " + std::to_string(Index) + ": ";
    if (Hop.Status)
        summary += Hop.Reason.empty() ? std::to_string(*Hop.Status) : std::to_string(*Hop.Status) + " " + Hop.Reason;
    else if (Hop.Error.Code != 0)
        summary += "failed";
    else
        summary += "no status line";
    // Reused is tested first, then a missing peer address means no connection at all. A record
    // without a total shows 0.000 ms.
    summary += ", " + std::to_string(Hop.BodyBytes) + " body bytes, " + (Hop.Reused ? "reused connection" : Hop.RemoteAddress.empty() ? "no connection" : "new connection") +
               ", " + Ms(t.Total.value_or(0));
    if (Hop.Error.Code != 0) summary += ", error " + std::to_string(Hop.Error.Code);
    info(summary);
    return out;
}

std::string LoopTraceLine(const TRedirectLoop& Loop) {
    std::string path;
    for (const std::string& url : Loop.Urls) path += UrlWithoutPassword(url) + " -> ";
    // The first URL is repeated to close the circle: Urls of A and B read "A -> B -> A". The
    // emptiness test guards front(), which must not be called on an empty vector.
    path += Loop.Urls.empty() ? std::string() : UrlWithoutPassword(Loop.Urls.front());
    return "* " + EscapeForTerminal("Redirect loop: hop " + std::to_string(Loop.From) + " returns to hop " +
                                    std::to_string(Loop.To) + ": " + path);
}

}  // namespace hopcheck
