// SPDX-License-Identifier: MIT
// Proxy configuration: proxy URLs, credentials, no_proxy matching and the route of a URL.
#include "app/settings/proxyconfig.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <utility>

#include "http/httpclient.h"
#include "util/textutil.h"
#include "util/url.h"

namespace hopcheck {

namespace {

// A trailing "." of a name does not change it.
std::string WithoutTrailingDot(std::string Text) {
    if (!Text.empty() && Text.back() == '.') Text.pop_back();
    return Text;
}

// The first variable of Names that is set to something; Name tells which one.
std::optional<std::string> FirstSet(const TEnvironmentReader& Environment, const std::vector<const char*>& Names,
                                    std::string& Name) {
    // Calling an empty std::function would throw, so a missing reader counts as an environment
    // with nothing set.
    if (!Environment) return std::nullopt;
    for (const char* name : Names) {
        const char* value = Environment(name);
        // A variable set to the empty string counts as unset, and the search moves on to the next
        // name.
        if (value != nullptr && *value != '\0') {
            Name = name;
            return std::string(value);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string ParseProxyUrl(const std::string& Text, TProxyUrl& Proxy) {
    // Starts from a fresh value so that nothing of an earlier parse remains. After an error Proxy
    // may be partly filled, so callers have to look at the message first.
    Proxy = TProxyUrl();
    if (Text.empty()) return "the proxy URL is empty";
    if (HasControlBytesOrSpace(Text)) return "the proxy URL contains a space or control character";
    const TUrl url = ParseUrl(Text);
    if (url.HasScheme || Text.find("://") != std::string::npos) {
        // Without a scheme read, the text before "://" is no scheme at all, and so no known one.
        const std::string scheme = LowerAscii(url.HasScheme ? url.Scheme : Text.substr(0, Text.find("://")));
        if (scheme == "https")
            return "https:// proxies are not supported (TLS to the proxy is not spoken); use http://";
        if (!RouteKindOfScheme(scheme, Proxy.Kind))
            return "unknown proxy scheme \"" + scheme +
                   "://\" (use http://, socks4://, socks4a://, socks5:// or socks5h://)";
    }

    // A lone "/" after the authority is allowed; a path is not.
    if ((!url.Path.empty() && url.Path != "/") || url.HasQuery || url.HasFragment)
        return "a proxy URL takes no path, query or fragment";

    // Credentials: up to the last "@" (a password may hold an unencoded "@").
    const TUrlAuthority& authority = url.Authority;
    if (authority.HasUser) {
        // Decoding comes after the split, so an encoded "%40" or "%3A" becomes part of the name or
        // password and cannot act as a separator.
        if (!PercentDecode(authority.User, Proxy.User) || !PercentDecode(authority.Password, Proxy.Password))
            return "bad percent-encoding in the proxy's user name or password";
    }

    // Host and port.
    std::string portText;
    bool hasPort = false;
    const std::string& host = authority.Host;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return "the proxy's IPv6 address lacks its closing \"]\"";
        Proxy.Host = host.substr(1, close - 1);
        if (!IsIPv6Address(Proxy.Host)) return "\"" + Proxy.Host + "\" is no IPv6 address";
        // What follows the "]": the port's ":" only, when the host is all bracketed.
        const std::string after = host.substr(close + 1) + (authority.HasPort ? ":" + authority.Port : "");
        // For "[::1]:3128" the text here is ":3128", whether the parser split the port off or left
        // it with the host.
        if (!after.empty()) {
            if (after[0] != ':') return "unexpected text after the proxy's IPv6 address";
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        // Without brackets the last group of an address could not be told from a port, as in
        // "::1:1080".
        if (host.find(':') != std::string::npos) return "an IPv6 proxy address must stand in square brackets";
        Proxy.Host = host;
        portText = authority.Port;
        hasPort = authority.HasPort;
    }
    if (Proxy.Host.empty()) return "the proxy URL names no host";
    // A colon with nothing behind it, as in "host:", is no error and gets the default port.
    if (hasPort && !portText.empty()) {
        int64_t port = 0;
        if (!IsDecimalDigits(portText) || portText.size() > 5 || !ParseDecimal(portText, port) || port < 1 || port > 65535)
            return "the proxy port \"" + portText + "\" is not a number from 1 to 65535";
        // Written back from the number, so that "00080" is stored as "80" and equal ports have
        // equal text.
        Proxy.Port = std::to_string(port);
    } else {
        Proxy.Port = kDefaultProxyPort;
    }
    return std::string();
}

void SplitProxyUser(const std::string& Text, std::string& User, std::string& Password) {
    // Only the first colon separates: "bob:a:b" is user "bob" with password "a:b". Without a
    // colon, substr takes the whole text as the user.
    const size_t colon = Text.find(':');
    User = Text.substr(0, colon);
    Password = colon == std::string::npos ? std::string() : Text.substr(colon + 1);
}

std::string CheckProxyCredentials(const TProxyUrl& Proxy) {
    // The limits come from the one-byte lengths of SOCKS 5, so the other kinds pass unchecked.
    if (Proxy.Kind != RK_Socks5 && Proxy.Kind != RK_Socks5h) return std::string();
    if (Proxy.User.size() > kSocks5CredentialLimit) return "the SOCKS 5 user name is longer than 255 bytes";
    if (Proxy.Password.size() > kSocks5CredentialLimit) return "the SOCKS 5 password is longer than 255 bytes";
    return std::string();
}

namespace {

// Text (an IPv4 or IPv6 address without brackets) as its 4 or 16 bytes; false for a name.
bool AddressBytes(const std::string& Text, std::vector<unsigned char>& Bytes) {
    // Sixteen bytes hold either family. inet_pton accepts IPv4 only as four dotted decimal
    // numbers, so shorter spellings such as "127.1" fail here.
    unsigned char buffer[16];
    if (::inet_pton(AF_INET, Text.c_str(), buffer) == 1) {
        Bytes.assign(buffer, buffer + 4);
        return true;
    }
    if (::inet_pton(AF_INET6, Text.c_str(), buffer) == 1) {
        Bytes.assign(buffer, buffer + 16);
        return true;
    }
    return false;
}

// True when Entry, an address or a range "address/bits" (CIDR), covers the address Host of
// the same family; an entry that is neither covers nothing.
bool AddressEntryCovers(const std::string& Entry, const std::vector<unsigned char>& Host) {
    const size_t slash = Entry.find('/');
    std::vector<unsigned char> network;
    // Byte counts stand for the families: an IPv4 entry of 4 bytes never covers an IPv6 host of
    // 16, not even an IPv4-mapped one.
    if (!AddressBytes(WithoutBrackets(Entry.substr(0, slash)), network) || network.size() != Host.size()) return false;
    // An entry without a slash keeps the full width and so covers just its own address.
    int64_t bits = static_cast<int64_t>(Host.size()) * 8;
    if (slash != std::string::npos) {
        const std::string prefix = Entry.substr(slash + 1);
        if (prefix.size() > 3 || !IsDecimalDigits(prefix) || !ParseDecimal(prefix, bits) ||
            bits > static_cast<int64_t>(Host.size()) * 8)
            return false;
    }
    for (size_t i = 0; bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((network[i] & mask) != (Host[i] & mask)) return false;
    }
    return true;
}

}  // namespace

bool NoProxyMatches(const std::string& List, const std::string& Host) {
    const std::string host = WithoutTrailingDot(LowerAscii(WithoutBrackets(Host)));
    if (host.empty()) return false;
    std::vector<unsigned char> address;
    // A literal recognised by the other checks but not by inet_pton leaves the address bytes
    // empty; it can then match only by equal text or "*".
    const bool hostIsAddress = AddressBytes(host, address) || IsIPv4Literal(host) || IsIPv6Address(host);
    // Entries are separated by commas, spaces or tabs, in any number.
    const char* const separators = ", \t";
    for (size_t from = List.find_first_not_of(separators); from != std::string::npos;
         from = List.find_first_not_of(separators, from)) {
        // The last entry has no separator behind it, so npos is cut down to the list's length; the
        // next search from there ends the loop.
        const size_t end = std::min(List.find_first_of(separators, from), List.size());
        std::string entry = List.substr(from, end - from);
        from = end;
        if (entry == "*") return true;
        entry = WithoutTrailingDot(LowerAscii(WithoutBrackets(entry)));
        // Addresses must not reach the suffix rule for names, where an entry "0.1" would match the
        // host 10.0.0.1.
        if (hostIsAddress) {
            if (entry == host || (!address.empty() && AddressEntryCovers(entry, address))) return true;
            continue;
        }
        if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
        // An entry such as "." has nothing left by now and is passed over.
        if (entry.empty()) continue;
        if (host == entry) return true;
        if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// Works in a fixed order: clear the old state, take the exclusion list, parse the proxies, put the
// given user over them, then check credentials. An error returns at once and leaves the proxies
// stored before it in place, so the settings are meant for use only after an empty answer.
std::string TProxySettings::Load(const TEnvironmentReader& Environment, const std::optional<std::string>& Proxy,
                                 const std::optional<std::string>& ProxyUser,
                                 const std::optional<std::string>& NoProxy) {
    forHttp_.reset();
    forHttps_.reset();
    forOther_.reset();
    noProxy_.clear();

    std::string name;
    if (NoProxy)
        noProxy_ = *NoProxy;
    else if (auto list = FirstSet(Environment, {"no_proxy", "NO_PROXY"}, name))
        noProxy_ = *list;

    // Where each parsed came from, for the messages.
    std::string httpSource, httpsSource, otherSource;
    if (Proxy) {
        // An empty option differs from an absent one: it returns before any proxy variable is
        // read, and all three proxies stay unset.
        if (Proxy->empty()) return std::string();  // the environment's proxy switched off
        TProxyUrl parsed;
        const std::string error = ParseProxyUrl(*Proxy, parsed);
        if (!error.empty()) return "-x/--proxy: " + error;
        forHttp_ = forHttps_ = forOther_ = parsed;
        httpSource = httpsSource = otherSource = "-x/--proxy";
    } else {
        // http_proxy is read in lower case only; the others lower case first.
        struct TSource {
            // References, so storing through a table row fills the member and the source text it
            // stands for, even though the rows are const.
            std::optional<TProxyUrl>& Target;
            std::string& Source;
            std::vector<const char*> Names;
        };
        // Each row lists its variables in order of preference. With only all_proxy set, all three
        // targets get the same proxy; adding https_proxy changes the second alone.
        const TSource sources[] = {
            {forHttp_, httpSource, {"http_proxy", "all_proxy", "ALL_PROXY"}},
            {forHttps_, httpsSource, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}},
            {forOther_, otherSource, {"all_proxy", "ALL_PROXY"}},
        };
        for (const TSource& source : sources) {
            const auto value = FirstSet(Environment, source.Names, name);
            if (!value) continue;
            TProxyUrl parsed;
            const std::string error = ParseProxyUrl(*value, parsed);
            if (!error.empty()) return "environment variable " + name + ": " + error;
            source.Target = parsed;
            source.Source = "environment variable " + name;
        }
    }

    for (auto* entry : {&forHttp_, &forHttps_, &forOther_}) {
        if (!*entry) continue;
        // Replaces both parts together: "-U bob" over a URL with "alice:secret" gives user "bob"
        // and an empty password, not the URL's.
        if (ProxyUser) SplitProxyUser(*ProxyUser, (*entry)->User, (*entry)->Password);
    }
    const std::pair<std::optional<TProxyUrl>*, std::string*> checks[] = {
        {&forHttp_, &httpSource}, {&forHttps_, &httpsSource}, {&forOther_, &otherSource}};
    for (const auto& [parsed, source] : checks) {
        if (!*parsed) continue;
        // The check has to follow the replacement, since the credentials that count are the final
        // ones. When the option was given, both parts came from it, so the message names the
        // option and not the proxy's source.
        const std::string error = CheckProxyCredentials(**parsed);
        if (!error.empty()) return (ProxyUser ? std::string("-U/--proxy-user") : *source) + ": " + error;
    }
    return std::string();
}

std::string TProxySettings::LoadEnvironment(const TEnvironmentReader& Environment) {
    return Load(Environment, std::nullopt, std::nullopt, std::nullopt);
}

TRoute TProxySettings::RouteFor(const std::string& Url) const {
    // The host the client connects to (its user part ended by the last "@").
    const TUrlParts parts = SplitRequestUrl(Url);
    const std::string scheme = LowerAscii(parts.Protocol);
    // Any scheme but http and https, an empty one included, uses the third proxy, which only -x or
    // all_proxy can fill.
    const std::optional<TProxyUrl>& parsed = scheme == "http" ? forHttp_ : scheme == "https" ? forHttps_ : forOther_;
    TRoute route;
    // With no proxy for the scheme, or an excluded host, the route goes back as it was built,
    // without proxy host or credentials.
    if (!parsed || NoProxyMatches(noProxy_, parts.Host)) return route;
    // An http:// proxy tunnels an https URL.
    route.Kind = parsed->Kind == RK_HttpProxy && scheme == "https" ? RK_Tunnel : parsed->Kind;
    // These are copies, so a route stays usable after the settings are loaded again.
    route.Host = parsed->Host;
    route.Port = parsed->Port;
    route.User = parsed->User;
    route.Password = parsed->Password;
    return route;
}

// The pointer belongs to the environment and may go stale when a variable is changed; FirstSet
// copies the text at once.
const char* ProcessEnvironment(const char* Name) { return std::getenv(Name); }

}  // namespace hopcheck
