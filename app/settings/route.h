// SPDX-License-Identifier: MIT
// The way a request reaches its server: the one table of route kinds, and a route applied to
// a client.
#pragma once

#include <cstdint>
#include <string>

namespace hopcheck {

class THTTPSend;

// The way one request reaches its server.
enum TRouteKind : uint8_t {
    RK_Direct = 0,
    RK_HttpProxy = 1,  // a plain request to the HTTP proxy (http URLs)
    RK_Tunnel = 2,     // a CONNECT tunnel through the HTTP proxy (https URLs)
    RK_Socks4 = 3,     // the name resolved here, IPv4 only
    RK_Socks4a = 4,    // the name handed to the proxy
    RK_Socks5 = 5,     // the name resolved here
    RK_Socks5h = 6,    // the name handed to the proxy
};

// What the programs say of a route kind and how it is spoken.
struct TRouteKindInfo {
    TRouteKind Kind;
    // The proxy URL's scheme that leads to it ("" for none: direct, and the tunnel, which an
    // http:// proxy gives an https URL).
    const char* Scheme;
    // The word of the records, the JSON and the hop window: "direct", "http", "connect",
    // "socks4", "socks4a", "socks5", "socks5h".
    const char* Word;
    // How the trace names it after "via ": "the HTTP proxy", "a CONNECT tunnel", "SOCKS 5"...
    const char* Phrase;
    bool Socks;          // spoken by the socket's SOCKS client
    bool Socks4;         // SOCKS 4 or 4a (else 5)
    bool ProxyResolves;  // the proxy resolves the target's name
};

// The row of Kind.
const TRouteKindInfo& RouteKindInfo(TRouteKind Kind);
// The kind a proxy URL's scheme (lower case) names; false for a scheme no proxy speaks here.
bool RouteKindOfScheme(const std::string& Scheme, TRouteKind& Kind);

// A route: its kind and, when proxied, the proxy and the credentials given to it.
struct TRoute {
    TRouteKind Kind = RK_Direct;
    std::string Host;  // the proxy, without brackets
    std::string Port;
    std::string User;
    std::string Password;
};

// "direct", "via SOCKS 5 at host:port", "via the HTTP proxy at host:port", "via a CONNECT
// tunnel at host:port", ...; a user is named, a password is shown as "***".
std::string DescribeRoute(const TRoute& Route);
// An IPv6 address: a literal with at least one colon (a lone hexadecimal group is a name).
bool IsIPv6Address(const std::string& Text);
// Host and port as a URL writes them: an IPv6 address in brackets.
std::string HostPortText(const std::string& Host, const std::string& Port);

// Sets Client's HTTP proxy and its socket's SOCKS settings for Route (the others emptied).
void ApplyRoute(const TRoute& Route, THTTPSend& Client);
// The route Client's settings send a request for Url through, read back from the client (the
// proxy's password left out).
TRoute RouteOfClient(THTTPSend& Client, const std::string& Url);

}  // namespace hopcheck
