// SPDX-License-Identifier: MIT
// The route kinds and routes applied to a client.
#include "app/settings/route.h"

#include "http/httpclient.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// Puts a route into a client's proxy settings, reads it back from them and words it for people.
// The table has one row per kind, and the lookups by kind and by scheme both scan it, so a new
// kind needs its row here. A route is either SOCKS, set on the socket, or HTTP, set on the client.
// ApplyRoute fills one side and leaves the other empty, and RouteOfClient tells the kinds apart by
// which side has a host.
const TRouteKindInfo kRouteKinds[] = {
    {RK_Direct, "", "direct", "", false, false, false},
    {RK_HttpProxy, "http", "http", "the HTTP proxy", false, false, false},
    {RK_Tunnel, "", "connect", "a CONNECT tunnel", false, false, false},
    {RK_Socks4, "socks4", "socks4", "SOCKS 4", true, true, false},
    {RK_Socks4a, "socks4a", "socks4a", "SOCKS 4a", true, true, true},
    {RK_Socks5, "socks5", "socks5", "SOCKS 5", true, false, false},
    {RK_Socks5h, "socks5h", "socks5h", "SOCKS 5", true, false, true},
};

}  // namespace

bool IsIPv6Address(const std::string& Text) { return Text.find(':') != std::string::npos && IsIPv6Literal(Text); }

const TRouteKindInfo& RouteKindInfo(TRouteKind Kind) {
    for (const TRouteKindInfo& info : kRouteKinds)
        if (info.Kind == Kind) return info;
    // A kind without a row is treated as direct.
    return kRouteKinds[0];
}

bool RouteKindOfScheme(const std::string& Scheme, TRouteKind& Kind) {
    for (const TRouteKindInfo& info : kRouteKinds) {
        // Rows without a scheme are skipped, so an empty Scheme finds nothing instead of the
        // direct row. Kind is then left as it was.
        if (*info.Scheme != '\0' && Scheme == info.Scheme) {
            Kind = info.Kind;
            return true;
        }
    }
    return false;
}

std::string HostPortText(const std::string& Host, const std::string& Port) {
    return (IsIPv6Address(Host) ? "[" + Host + "]" : Host) + ":" + Port;
}

std::string DescribeRoute(const TRoute& Route) {
    const TRouteKindInfo& info = RouteKindInfo(Route.Kind);
    if (Route.Kind == RK_Direct) return info.Word;
    std::string text = std::string("via ") + info.Phrase + " at " + HostPortText(Route.Host, Route.Port);
    if (Route.Kind == RK_Socks5h) text += " (the proxy resolves the name)";
    // With user "bob" and a password this adds " as bob:***"; with an empty password only " as
    // bob".
    if (!Route.User.empty()) text += " as " + Route.User + (Route.Password.empty() ? "" : ":***");
    return text;
}

void ApplyRoute(const TRoute& Route, THTTPSend& Client) {
    TTCPBlockSocket& sock = Client.Sock();
    // Emptied first, so that nothing of an earlier route stays when one client serves several
    // requests. The ports, SOCKS type and resolver flag may keep old values: without a host
    // RouteOfClient does not read them.
    Client.ProxyHost.clear();
    Client.ProxyUser.clear();
    Client.ProxyPass.clear();
    sock.SocksIP.clear();
    sock.SocksUsername.clear();
    sock.SocksPassword.clear();
    if (Route.Kind == RK_Direct) return;
    const TRouteKindInfo& info = RouteKindInfo(Route.Kind);
    if (!info.Socks) {
        // The client itself takes a plain request for http and a tunnel for https.
        Client.ProxyHost = Route.Host;
        Client.ProxyPort = Route.Port;
        Client.ProxyUser = Route.User;
        Client.ProxyPass = Route.Password;
        return;
    }
    sock.SocksIP = Route.Host;
    sock.SocksPort = Route.Port;
    sock.SocksUsername = Route.User;
    sock.SocksPassword = Route.Password;
    sock.SocksType = info.Socks4 ? ST_Socks4 : ST_Socks5;
    sock.SocksResolver = info.ProxyResolves;
}

TRoute RouteOfClient(THTTPSend& Client, const std::string& Url) {
    TRoute route;
    TTCPBlockSocket& sock = Client.Sock();
    if (!sock.SocksIP.empty()) {
        const bool socks4 = sock.SocksType == ST_Socks4;
        // The inverse of the table's flags: SOCKS 5 with the resolver flag set reads back as
        // RK_Socks5h, without it as RK_Socks5.
        route.Kind = socks4 ? (sock.SocksResolver ? RK_Socks4a : RK_Socks4) : (sock.SocksResolver ? RK_Socks5h : RK_Socks5);
        route.Host = sock.SocksIP;
        route.Port = sock.SocksPort;
        route.User = sock.SocksUsername;
        return route;
    }
    if (Client.ProxyHost.empty()) return route;
    // The client tunnels an https URL through its HTTP proxy and sends any other to it.
    route.Kind = SameTextAscii(SplitUrl(Url).Protocol, "https") ? RK_Tunnel : RK_HttpProxy;
    route.Host = Client.ProxyHost;
    route.Port = Client.ProxyPort;
    route.User = Client.ProxyUser;
    return route;
}

}  // namespace hopcheck
