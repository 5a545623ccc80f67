// SPDX-License-Identifier: MIT
// The proxy configuration: proxy URLs, no_proxy matching, the environment and the options,
// the route of each URL and how a route is set on a client.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/settings/proxyconfig.h"
#include "http/httpclient.h"

namespace hopcheck {
namespace {

// A row passes only if ParseProxyUrl returns an empty message and fills all five fields, so each
// row also fixes the defaults for whatever its text leaves out.
TEST(ProxyUrl, ParsesSchemesHostsPortsAndCredentials) {
    struct Case {
        const char* text;
        TRouteKind scheme;
        const char* host;
        const char* port;
        const char* user;
        const char* password;
    };
    // A text without a scheme counts as an HTTP proxy, and a missing or empty port becomes 1080.
    // Ports come back as plain numbers, so "00080" gives "80", and IPv6 hosts lose their brackets.
    // Credentials end at the last "@" and are decoded only after being split at the colon:
    // "us%40er:p%3As%25s@h" gives the user "us@er" and the password "p:s%s", and "a:b@c@h" gives
    // the password "b@c".
    const Case cases[] = {
        {"proxy.example", RK_HttpProxy, "proxy.example", "1080", "", ""},
        {"http://proxy.example:3128", RK_HttpProxy, "proxy.example", "3128", "", ""},
        {"HTTP://proxy.example:3128/", RK_HttpProxy, "proxy.example", "3128", "", ""},
        {"http://p:", RK_HttpProxy, "p", "1080", "", ""},
        {"http://p:00080", RK_HttpProxy, "p", "80", "", ""},
        {"socks4://10.0.0.1", RK_Socks4, "10.0.0.1", "1080", "", ""},
        {"socks4a://h:1", RK_Socks4a, "h", "1", "", ""},
        {"socks5://h:65535", RK_Socks5, "h", "65535", "", ""},
        {"SOCKS5H://h", RK_Socks5h, "h", "1080", "", ""},
        {"socks5://user@h:9050", RK_Socks5, "h", "9050", "user", ""},
        {"socks5://us%40er:p%3As%25s@h:9050", RK_Socks5, "h", "9050", "us@er", "p:s%s"},
        {"http://a:b@c@h", RK_HttpProxy, "h", "1080", "a", "b@c"},
        {"http://:pw@h", RK_HttpProxy, "h", "1080", "", "pw"},
        {"http://[::1]:8080", RK_HttpProxy, "::1", "8080", "", ""},
        {"socks5h://u:p@[fe80::1]", RK_Socks5h, "fe80::1", "1080", "u", "p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh object for each row, so that an empty user or password can't be hidden or
        // supplied by the row before.
        TProxyUrl parsed;
        EXPECT_EQ("", ParseProxyUrl(c.text, parsed));
        EXPECT_EQ(c.scheme, parsed.Kind);
        EXPECT_EQ(c.host, parsed.Host);
        EXPECT_EQ(c.port, parsed.Port);
        EXPECT_EQ(c.user, parsed.User);
        EXPECT_EQ(c.password, parsed.Password);
    }
}

// The return value is the error text itself, empty on success, so a refusal is recognised by the
// words it contains.
TEST(ProxyUrl, RefusesWhatDoesNotParseAndNeverEchoesThePassword) {
    struct Case {
        const char* text;
        const char* says;  // a part of the message
    };
    const Case cases[] = {
        {"", "empty"},
        {"https://pw:secretpw@p:443", "https:// proxies are not supported"},
        {"ftp://pw:secretpw@p", "unknown proxy scheme \"ftp://\""},
        {"socks6://p", "unknown proxy scheme"},
        {"http://pw:secretpw@p:0", "from 1 to 65535"},
        {"http://p:65536", "from 1 to 65535"},
        {"http://p:123456", "from 1 to 65535"},
        {"http://p:-1", "from 1 to 65535"},
        {"http://p:8o", "from 1 to 65535"},
        {"http://pw:secretpw@:8080", "names no host"},
        {"http://", "names no host"},
        {"http://[::1", "closing"},
        {"http://[p]:80", "no IPv6 address"},
        {"http://[::1]x", "unexpected text"},
        {"http://::1:80", "square brackets"},
        {"http://p:80/path", "no path"},
        {"http://p?x", "no path"},
        {"http://u:%zz@p", "percent-encoding"},
        {"http://u:abc%4@p", "percent-encoding"},
        {"http://p q", "space or control"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TProxyUrl parsed;
        const std::string error = ParseProxyUrl(c.text, parsed);
        EXPECT_NE(std::string::npos, error.find(c.says)) << error;
        // This bites only in the rows whose password is "secretpw"; they fail for different
        // reasons (scheme, port, host), so several error paths are covered.
        EXPECT_EQ(std::string::npos, error.find("secretpw")) << error;
    }
}

// SOCKS 5 sends the lengths of user name and password in one byte each, so 255 is the longest
// either may be. The test starts with both at the limit and then takes each one byte over in turn.
TEST(ProxyUrl, SocksFiveCredentialsFitOneLengthByte) {
    TProxyUrl parsed;
    parsed.Kind = RK_Socks5;
    parsed.User = std::string(255, 'u');
    parsed.Password = std::string(255, 'p');
    EXPECT_EQ("", CheckProxyCredentials(parsed));
    parsed.User += "u";
    EXPECT_NE(std::string::npos, CheckProxyCredentials(parsed).find("user name is longer than 255 bytes"));
    // Brings the user name back under the limit, so that the next message can only be about the
    // password, now 256 bytes long.
    parsed.User.resize(1);
    parsed.Password += "p";
    // Changing the kind here shows that the limit holds for both SOCKS 5 kinds, not just for the
    // one tested above.
    parsed.Kind = RK_Socks5h;
    EXPECT_NE(std::string::npos, CheckProxyCredentials(parsed).find("password is longer than 255 bytes"));
    // SOCKS 4 sends a zero-ended user id, HTTP a Base64 line: no such limit.
    parsed.User = std::string(300, 'u');
    // The password still has its 256 bytes from above, so these kinds must accept an overlong
    // password as well as the 300-byte user name.
    for (TRouteKind scheme : {RK_Socks4, RK_Socks4a, RK_HttpProxy}) {
        parsed.Kind = scheme;
        EXPECT_EQ("", CheckProxyCredentials(parsed));
    }
}

// Only the first colon separates, so a password may contain colons while a user name given this
// way can't. Unlike ParseProxyUrl, SplitProxyUser does no percent-decoding.
TEST(ProxyUser, SplitsAtTheFirstColon) {
    std::string user, password;
    SplitProxyUser("alice:se:cret", user, password);
    EXPECT_EQ("alice", user);
    EXPECT_EQ("se:cret", password);
    // The variables still hold the results of the first call, so this also checks that a text
    // without a colon empties the password instead of leaving "se:cret" there.
    SplitProxyUser("bob", user, password);
    EXPECT_EQ("bob", user);
    EXPECT_EQ("", password);
    SplitProxyUser("%41:%42", user, password);  // taken as it stands
    EXPECT_EQ("%41", user);
    EXPECT_EQ("%42", password);
}

TEST(NoProxy, MatchesHostsNamesAndAddresses) {
    struct Case {
        const char* list;
        const char* host;
        bool matches;
    };
    const Case cases[] = {
        {"*", "anything.example", true},
        {"*", "10.1.2.3", true},
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "a.b.example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil", false},
        {".example.com", "example.com", true},
        {".example.com", "www.example.com", true},
        {"EXAMPLE.com", "Www.Example.COM", true},
        {"com", "example.com", true},
        {"a.org, b.org ,c.org", "x.b.org", true},
        {"a.org,,b.org", "b.org", true},
        {"a.org", "b.org", false},
        {"", "example.com", false},
        {" , ", "example.com", false},
        {"localhost", "localhost.", true},
        {"localhost.", "localhost", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"0.0.1", "10.0.0.1", false},
        {"127.0.0", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.2", false},
        {"::1", "::1", true},
        {"::1", "[::1]", true},
        {"[::1]", "::1", true},
        {"FE80::1", "fe80::1", true},
        {"::1", "::2", false},
        {"x,*", "example.com", true},
        {"cafe", "www.cafe", true},
        // Spaces and tabs separate entries as commas do.
        {"a.org b.org", "b.org", true},
        {"a.org\tb.org", "x.b.org", true},
        {"  a.org  ,  b.org  ", "b.org", true},
        {"a.org b.org", "a.org b.org", false},
        {"x *", "example.com", true},
        // Ranges of addresses (CIDR), for the family of their address only.
        {"127.0.0.0/8", "127.1.2.3", true},
        {"127.0.0.0/8", "128.0.0.1", false},
        {"10.1.2.0/23", "10.1.3.255", true},
        {"10.1.2.0/23", "10.1.4.0", false},
        {"10.1.2.3/32", "10.1.2.3", true},
        {"10.1.2.3/32", "10.1.2.4", false},
        {"0.0.0.0/0", "192.0.2.1", true},
        {"0.0.0.0/0", "::1", false},
        {"192.0.2.77/28", "192.0.2.64", true},  // bits beyond the prefix do not matter
        {"::1/128", "::1", true},
        {"::1/128", "[::1]", true},
        {"[::1]/128", "::1", true},
        {"::1/128", "::2", false},
        {"fe80::/10", "febf::1", true},
        {"fe80::/10", "fec0::1", false},
        {"::/0", "127.0.0.1", false},
        {"2001:db8::/32", "2001:DB8:1::5", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"0:0::1", "::1", true},  // the same address, written otherwise
        // A range that is none covers nothing; a name is never in a range.
        {"127.0.0.0/33", "127.0.0.1", false},
        {"127.0.0.0/", "127.0.0.1", false},
        {"127.0.0.0/-1", "127.0.0.1", false},
        {"127.0.0.0/8x", "127.0.0.1", false},
        {"::1/129", "::1", false},
        {"localhost/8", "localhost", false},
        {"127.0.0.0/8", "localhost", false},
        {"example.com/8", "example.com", false},
    };
    for (const Case& c : cases) {
        // Many rows share a list or a host, so the trace needs both to identify the failing one.
        SCOPED_TRACE(std::string(c.list) + " / " + c.host);
        EXPECT_EQ(c.matches, NoProxyMatches(c.list, c.host));
    }
}

// An environment made of a table.
TEnvironmentReader Env(std::map<std::string, std::string> Vars) {
    // The reader owns the table, and the pointers it returns point into that table: they stay
    // valid only as long as this copy of the reader lives. An unset name gives null, while a
    // variable set to nothing gives an empty string, a difference the tests below rely on.
    return [vars = std::move(Vars)](const char* Name) -> const char* {
        const auto it = vars.find(Name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// Comparing descriptions checks kind, host and port in one go and makes failures readable. It
// relies on DescribeRoute, whose wording has its own test further down.
std::string RouteText(const TProxySettings& Settings, const std::string& Url) {
    return DescribeRoute(Settings.RouteFor(Url));
}

// Each row is loaded into new settings and then asked for the route of the same host under both
// schemes, since the variables for http and https are looked up separately.
TEST(ProxySettings, ReadsTheEnvironmentVariablesInTheirOrder) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* httpRoute;   // for http://www.example.com/
        const char* httpsRoute;  // for https://www.example.com/
    };
    const Case cases[] = {
        {{}, "direct", "direct"},
        {{{"http_proxy", "h1:1"}}, "via the HTTP proxy at h1:1", "direct"},
        // Upper-case HTTP_PROXY is never read.
        {{{"HTTP_PROXY", "h1:1"}}, "direct", "direct"},
        {{{"HTTPS_PROXY", "h2:2"}}, "direct", "via a CONNECT tunnel at h2:2"},
        {{{"https_proxy", "h2:2"}, {"HTTPS_PROXY", "h3:3"}}, "direct", "via a CONNECT tunnel at h2:2"},
        {{{"all_proxy", "socks5h://s:5"}},
         "via SOCKS 5 at s:5 (the proxy resolves the name)",
         "via SOCKS 5 at s:5 (the proxy resolves the name)"},
        {{{"ALL_PROXY", "socks4://s:4"}}, "via SOCKS 4 at s:4", "via SOCKS 4 at s:4"},
        {{{"all_proxy", "socks4a://a:4"}, {"ALL_PROXY", "socks4://b:4"}}, "via SOCKS 4a at a:4",
         "via SOCKS 4a at a:4"},
        {{{"http_proxy", "h1:1"}, {"all_proxy", "socks5://s:5"}}, "via the HTTP proxy at h1:1", "via SOCKS 5 at s:5"},
        // A variable set to nothing counts as unset.
        {{{"http_proxy", ""}, {"all_proxy", "socks5://s:5"}}, "via SOCKS 5 at s:5", "via SOCKS 5 at s:5"},
        {{{"all_proxy", "socks5://s:5"}, {"no_proxy", "example.com"}}, "direct", "direct"},
        {{{"all_proxy", "socks5://s:5"}, {"NO_PROXY", "www.example.com"}}, "direct", "direct"},
        {{{"all_proxy", "socks5://s:5"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}},
         "via SOCKS 5 at s:5", "via SOCKS 5 at s:5"},
        {{{"all_proxy", "socks5://s:5"}, {"no_proxy", "*"}}, "direct", "direct"},
    };
    for (const Case& c : cases) {
        std::string names;
        // The rows have no names of their own, so the trace lists their variables; the map yields
        // them sorted by name.
        for (const auto& [name, value] : c.env) names += name + "=" + value + " ";
        SCOPED_TRACE(names);
        TProxySettings settings;
        // Stops the test on a load error, because the routes of settings that failed to load would
        // say nothing.
        ASSERT_EQ("", settings.LoadEnvironment(Env(c.env)));
        EXPECT_EQ(c.httpRoute, RouteText(settings, "http://www.example.com/"));
        EXPECT_EQ(c.httpsRoute, RouteText(settings, "https://www.example.com/"));
    }
}

// The arguments of Load after the environment are the proxy, the proxy user and the no_proxy list.
// nullopt means that the option wasn't given and the environment decides; an empty string is a
// given value with its own meaning.
TEST(ProxySettings, OptionsOverrideTheEnvironment) {
    const auto env = Env({{"http_proxy", "envproxy:1"}, {"https_proxy", "envproxy:2"}, {"no_proxy", "example.com"}});
    const std::string http = "http://www.example.com/", https = "https://www.example.com:8443/x";
    // The same object is loaded four times, so the test also requires that each Load discards the
    // outcome of the one before: after "x:9", the third call must be back at envproxy.
    TProxySettings s;

    // -x replaces the environment's proxies, for every scheme; no_proxy still applies.
    ASSERT_EQ("", s.Load(env, std::string("socks5://x:9"), std::nullopt, std::nullopt));
    EXPECT_EQ("direct", RouteText(s, http));
    EXPECT_EQ("via SOCKS 5 at x:9", RouteText(s, "http://other.org/"));
    EXPECT_EQ("via SOCKS 5 at x:9", RouteText(s, "https://other.org/"));

    // --noproxy replaces no_proxy; an empty list proxies every host.
    ASSERT_EQ("", s.Load(env, std::string("x:9"), std::nullopt, std::string("")));
    EXPECT_EQ("via the HTTP proxy at x:9", RouteText(s, http));
    EXPECT_EQ("via a CONNECT tunnel at x:9", RouteText(s, https));
    ASSERT_EQ("", s.Load(env, std::nullopt, std::nullopt, std::string("other.org")));
    // With "other.org" as the whole list, the environment's entry "example.com" no longer applies
    // and this host is proxied again.
    EXPECT_EQ("via the HTTP proxy at envproxy:1", RouteText(s, http));
    EXPECT_EQ("direct", RouteText(s, "https://a.other.org/"));

    // --proxy "" switches the environment's proxy off.
    ASSERT_EQ("", s.Load(env, std::string(""), std::nullopt, std::string("")));
    // The no_proxy list is empty in this load, so "direct" can only come from the empty proxy
    // option.
    EXPECT_EQ("direct", RouteText(s, "http://other.org/"));
    EXPECT_EQ("direct", RouteText(s, "https://other.org/"));
}

// The user option replaces the pair of user name and password as a whole, wherever the proxy
// itself came from.
TEST(ProxySettings, ProxyUserWinsOverTheUrlsCredentials) {
    TProxySettings s;
    ASSERT_EQ("", s.Load(nullptr, std::string("socks5://url:urlpw@p:1"), std::nullopt, std::nullopt));
    TRoute route = s.RouteFor("http://h/");
    EXPECT_EQ("url", route.User);
    EXPECT_EQ("urlpw", route.Password);
    ASSERT_EQ("", s.Load(nullptr, std::string("socks5://url:urlpw@p:1"), std::string("opt:optpw"), std::nullopt));
    route = s.RouteFor("http://h/");
    EXPECT_EQ("opt", route.User);
    EXPECT_EQ("optpw", route.Password);
    // -U applies to the environment's proxies as well; no ":" means an empty password.
    ASSERT_EQ("", s.Load(Env({{"https_proxy", "http://a:b@p:2"}}), std::nullopt, std::string("only"), std::nullopt));
    route = s.RouteFor("https://h/");
    // The environment names an ordinary HTTP proxy; it becomes a tunnel because the URL is https.
    EXPECT_EQ(RK_Tunnel, route.Kind);
    EXPECT_EQ("only", route.User);
    // The "b" of the proxy URL must not survive beside the new user name.
    EXPECT_EQ("", route.Password);
}

TEST(ProxySettings, BadValuesNameTheOptionOrVariable) {
    const std::string longName(256, 'n');
    struct Case {
        TEnvironmentReader env;
        std::optional<std::string> proxy, user;
        const char* starts;
    };
    // The blame goes to the source of the bad part: an overlong password from the user option is
    // reported under -U even though the proxy came from -x. For variables the message gives the
    // spelling that was actually read, so HTTPS_PROXY and https_proxy are told apart.
    const Case cases[] = {
        {nullptr, std::string("bogus://p"), std::nullopt, "-x/--proxy: unknown proxy scheme"},
        {nullptr, std::string("https://p"), std::nullopt, "-x/--proxy: https:// proxies are not supported"},
        {nullptr, std::string("p:99999"), std::nullopt, "-x/--proxy: the proxy port"},
        {Env({{"https_proxy", "http://p:0"}}), std::nullopt, std::nullopt, "environment variable https_proxy: "},
        {Env({{"HTTPS_PROXY", "http://p:0"}}), std::nullopt, std::nullopt, "environment variable HTTPS_PROXY: "},
        {Env({{"ALL_PROXY", "gopher://p"}}), std::nullopt, std::nullopt, "environment variable ALL_PROXY: "},
        {nullptr, std::string("socks5://" + longName + ":secretpw@p"), std::nullopt,
         "-x/--proxy: the SOCKS 5 user name is longer than 255 bytes"},
        {nullptr, std::string("socks5h://p"), "u:" + std::string(256, 'p'),
         "-U/--proxy-user: the SOCKS 5 password is longer than 255 bytes"},
        {Env({{"all_proxy", "socks5://u:" + std::string(300, 'p') + "@p"}}), std::nullopt, std::nullopt,
         "environment variable all_proxy: the SOCKS 5 password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts);
        TProxySettings s;
        const std::string error = s.Load(c.env, c.proxy, c.user, std::nullopt);
        // Position 0 means that the message begins with the expected text; finding it further in
        // isn't enough.
        EXPECT_EQ(0u, error.find(c.starts)) << error;
        EXPECT_EQ(std::string::npos, error.find("secretpw")) << error;
    }
    // A bad variable that the proxy option replaces is never read.
    TProxySettings s;
    // Both calls would fail if the variable were parsed, since "bogus" is no known scheme. The
    // second shows that an empty proxy option, which switches proxies off, replaces the variable
    // too.
    EXPECT_EQ("", s.Load(Env({{"https_proxy", "bogus://p"}}), std::string("p:1"), std::nullopt, std::nullopt));
    EXPECT_EQ("", s.Load(Env({{"https_proxy", "bogus://p"}}), std::string(""), std::nullopt, std::nullopt));
}

TEST(Route, DescriptionsNameTheUserButNeverThePassword) {
    struct Case {
        TRoute route;
        const char* text;
    };
    // A route lists kind, host, port, user and password in this order. A set password shows only
    // as "***", and a user without one appears by name alone. An IPv6 host gets its brackets back,
    // because "::1:3128" would not show where the port begins.
    const Case cases[] = {
        {{RK_Direct, "", "", "", ""}, "direct"},
        {{RK_HttpProxy, "p", "3128", "", ""}, "via the HTTP proxy at p:3128"},
        {{RK_Tunnel, "::1", "3128", "alice", "secretpw"}, "via a CONNECT tunnel at [::1]:3128 as alice:***"},
        {{RK_Socks4, "s", "1080", "uid", ""}, "via SOCKS 4 at s:1080 as uid"},
        {{RK_Socks4a, "s", "1080", "", ""}, "via SOCKS 4a at s:1080"},
        {{RK_Socks5, "s", "1", "bob", "secretpw"}, "via SOCKS 5 at s:1 as bob:***"},
        {{RK_Socks5h, "s", "1", "", ""}, "via SOCKS 5 at s:1 (the proxy resolves the name)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, DescribeRoute(c.route));
}

// One client goes through all the routes in turn, so each step checks both what ApplyRoute sets
// and that it clears what the previous route left behind.
TEST(Route, IsSetOnTheClientAndItsSocket) {
    THTTPSend client;
    // A reference to the client's own socket, so the changes ApplyRoute makes through the client
    // can be read here.
    TTCPBlockSocket& sock = client.Sock();
    ApplyRoute({RK_Socks4, "s4", "41", "uid", "pw"}, client);
    EXPECT_EQ("s4", sock.SocksIP);
    EXPECT_EQ("41", sock.SocksPort);
    EXPECT_EQ(ST_Socks4, sock.SocksType);
    EXPECT_FALSE(sock.SocksResolver);
    EXPECT_EQ("uid", sock.SocksUsername);
    EXPECT_EQ("", client.ProxyHost);

    ApplyRoute({RK_Socks4a, "s4", "41", "", ""}, client);
    // SOCKS 4 and 4a share one socket type; SocksResolver alone tells them apart, and it is true
    // when the proxy is to resolve the name. SOCKS 5 and 5h differ in the same way below.
    EXPECT_EQ(ST_Socks4, sock.SocksType);
    EXPECT_TRUE(sock.SocksResolver);
    // The user "uid" of the first route must be gone, or it would be sent to a proxy that was
    // configured without one.
    EXPECT_EQ("", sock.SocksUsername);

    ApplyRoute({RK_Socks5, "s5", "51", "u", "p"}, client);
    EXPECT_EQ(ST_Socks5, sock.SocksType);
    EXPECT_FALSE(sock.SocksResolver);
    EXPECT_EQ("p", sock.SocksPassword);
    ApplyRoute({RK_Socks5h, "s5", "51", "", ""}, client);
    EXPECT_TRUE(sock.SocksResolver);

    ApplyRoute({RK_Tunnel, "hp", "3128", "alice", "pw"}, client);
    // Moving from SOCKS to an HTTP proxy has to empty the socket's SOCKS address, since the two
    // are held in different places and setting one doesn't by itself unset the other.
    EXPECT_EQ("", sock.SocksIP);
    EXPECT_EQ("", sock.SocksPassword);
    EXPECT_EQ("hp", client.ProxyHost);
    EXPECT_EQ("3128", client.ProxyPort);
    EXPECT_EQ("alice", client.ProxyUser);
    EXPECT_EQ("pw", client.ProxyPass);

    // A default-made route stands for a direct connection. Applying it must remove the credentials
    // along with the proxy host, so that a client used again carries nothing over from the tunnel.
    ApplyRoute({}, client);
    EXPECT_EQ("", client.ProxyHost);
    EXPECT_EQ("", client.ProxyUser);
    EXPECT_EQ("", client.ProxyPass);
    EXPECT_EQ("", sock.SocksIP);
}

}  // namespace
}  // namespace hopcheck
