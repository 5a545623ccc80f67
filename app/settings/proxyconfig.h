// SPDX-License-Identifier: MIT
// Proxy configuration: proxy URLs, the -U credentials, the proxy variables of the
// environment, no_proxy matching, and the route each URL takes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/settings/route.h"

namespace hopcheck {

// One proxy as a URL names it.
struct TProxyUrl {
    // From the URL's scheme: RK_HttpProxy (http:// or none; a CONNECT tunnel for https
    // URLs), RK_Socks4, RK_Socks4a, RK_Socks5 or RK_Socks5h.
    TRouteKind Kind = RK_HttpProxy;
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
// True when Host (an IPv6 literal with or without brackets) is one List excludes from
// proxying. Its entries are separated by commas, spaces or tabs: "*" excludes every host; an
// address excludes itself, and a range "address/bits" (127.0.0.0/8, ::1/128) every address
// of its family it covers; a name excludes itself and every name ending in "." and it (a
// leading "." of the entry is ignored). Case does not matter; a trailing "." on either side
// is ignored.
bool NoProxyMatches(const std::string& List, const std::string& Host);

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

private:
    std::optional<TProxyUrl> forHttp_;
    std::optional<TProxyUrl> forHttps_;
    std::optional<TProxyUrl> forOther_;
    std::string noProxy_;
};

// The process environment (getenv).
const char* ProcessEnvironment(const char* Name);

}  // namespace hopcheck
