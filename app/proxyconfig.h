// Proxy configuration: proxy URLs, the -U credentials, the proxy variables of the
// environment, no_proxy matching, and the route each URL takes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hopcheck {

class THTTPSend;

// The protocol spoken with a proxy, from its URL's scheme.
enum TProxyScheme : uint8_t {
    PS_Http = 0,     // http:// (or no scheme): plain requests, CONNECT for https
    PS_Socks4 = 1,   // socks4://: the name resolved here, IPv4 only
    PS_Socks4a = 2,  // socks4a://: the name handed to the proxy
    PS_Socks5 = 3,   // socks5://: the name resolved here
    PS_Socks5h = 4,  // socks5h://: the name handed to the proxy
};

// One proxy as a URL names it.
struct TProxyUrl {
    TProxyScheme Scheme = PS_Http;
    // Without the square brackets of an IPv6 literal.
    std::string Host;
    // Decimal, 1 to 65535; 1080 when the URL names none.
    std::string Port = "1080";
    // Percent-decoded; empty user: no credentials.
    std::string User;
    std::string Password;
};

// The port a proxy URL without one gets, whatever its scheme.
constexpr const char* kDefaultProxyPort = "1080";
// The longest SOCKS 5 user name or password (each goes behind one length byte).
constexpr size_t kSocks5CredentialLimit = 255;

// Reads "[scheme://][user[:password]@]host[:port][/]" into Proxy. Answers "" when it parses,
// else what is wrong with it (https:// is refused: TLS to a proxy is not spoken here).
std::string ParseProxyUrl(const std::string& Text, TProxyUrl& Proxy);
// "USER:PASSWORD" (a user without ":" has an empty password), taken as it stands.
void SplitProxyUser(const std::string& Text, std::string& User, std::string& Password);
// "" when Proxy's credentials fit its protocol, else what is wrong (SOCKS 5 limits).
std::string CheckProxyCredentials(const TProxyUrl& Proxy);
// True when Host (an IPv6 literal with or without brackets) is one the comma-separated List
// excludes from proxying: "*" excludes every host; an address excludes itself; a name
// excludes itself and every name ending in "." and it (a leading "." of the entry is
// ignored). Case does not matter; a trailing "." on either side is ignored.
bool NoProxyMatches(const std::string& List, const std::string& Host);

// The way one request reaches its server.
enum TRouteKind : uint8_t {
    RK_Direct = 0,
    RK_HttpProxy = 1,  // a plain request to the HTTP proxy (http URLs)
    RK_Tunnel = 2,     // a CONNECT tunnel through the HTTP proxy (https URLs)
    RK_Socks4 = 3,
    RK_Socks4a = 4,
    RK_Socks5 = 5,
    RK_Socks5h = 6,
};

// A route: its kind and, when proxied, the proxy and the credentials given to it.
struct TRoute {
    TRouteKind Kind = RK_Direct;
    std::string Host;  // the proxy, without brackets
    std::string Port;
    std::string User;
    std::string Password;
    bool operator==(const TRoute& Other) const;
    bool operator!=(const TRoute& Other) const { return !(*this == Other); }
};

// "direct", "via SOCKS 5 at host:port", "via the HTTP proxy at host:port", "via a CONNECT
// tunnel at host:port", ...; a user is named, a password is shown as "***".
std::string DescribeRoute(const TRoute& Route);
// A proxy URL with its password (when any) shown as "***".
std::string MaskedProxyUrl(const TProxyUrl& Proxy);

// Sets Client's HTTP proxy and its socket's SOCKS settings for Route (the others emptied).
void ApplyRoute(const TRoute& Route, THTTPSend& Client);

// Reads a variable of the environment; nullptr when it is not set.
using TEnvironmentReader = std::function<const char*(const char* Name)>;

// The proxy settings of one run: the options of the twin and the environment, read once.
class TProxySettings {
public:
    // No proxy at all.
    TProxySettings() = default;

    // What the twin's options and the environment say. Proxy: -x/--proxy ("" switches the
    // environment's proxy off), ProxyUser: -U/--proxy-user (wins over a URL's credentials),
    // NoProxy: --noproxy (replaces no_proxy/NO_PROXY). Answers "" when all is well, else a
    // message naming the option or variable at fault.
    std::string Load(const TEnvironmentReader& Environment, const std::optional<std::string>& Proxy,
                     const std::optional<std::string>& ProxyUser, const std::optional<std::string>& NoProxy);
    // The environment alone, as the window reads it.
    std::string LoadEnvironment(const TEnvironmentReader& Environment);

    // The route a request for Url takes: the proxy for its scheme unless its host is excluded.
    TRoute RouteFor(const std::string& Url) const;
    // True when some URL could take a proxy.
    bool AnyProxy() const { return forHttp_ || forHttps_ || forOther_; }

private:
    std::optional<TProxyUrl> forHttp_;
    std::optional<TProxyUrl> forHttps_;
    std::optional<TProxyUrl> forOther_;
    std::string noProxy_;
};

// A per-request routine for the fetch routines (RequestSetup) that sets on each client the
// route Settings choose for the URL about to be requested.
std::function<void(THTTPSend& Client, const std::string& Url)> RouteSetup(const TProxySettings& Settings);

// Reads the environment's proxy settings and puts them in force for the fetch routines
// (RequestSetup), as the window does at start. Answers Load's message; when it is not "",
// RequestSetup is left empty.
std::string UseEnvironmentProxies(const TEnvironmentReader& Environment);

// The process environment (getenv).
const char* ProcessEnvironment(const char* Name);

}  // namespace hopcheck
