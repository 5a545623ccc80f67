// SPDX-License-Identifier: MIT
// The fetch routines through real proxies chosen per URL by the proxy settings: SOCKS 4, 5
// and 5h through one SOCKS server (4a, which it does not speak, through a scripted one),
// SOCKS 5 with user name and password through another, plain requests and CONNECT through an
// HTTP proxy with and without Basic credentials; all to an nginx serving http and https
// (checked against the origin's name with the test CA).
#include <string>
#include <vector>

#include "tests/proxy/proxy_routes_fixture.h"

namespace hopcheck::test {
namespace {

TEST_F(ProxyRoutes, HttpAndHttpsThroughEveryKindOfProxy) {
    struct Case {
        std::string proxy;
        std::string httpRoute, httpsRoute;
    };
    const std::string dante = At(*dante_), micro = At(*micro_), tiny = At(*tiny_), authTiny = At(*authTiny_);
    const std::vector<Case> cases = {
        {"socks5h://" + dante, "via SOCKS 5 at " + dante + " (the proxy resolves the name)",
         "via SOCKS 5 at " + dante + " (the proxy resolves the name)"},
        {"socks5://" + dante, "via SOCKS 5 at " + dante, "via SOCKS 5 at " + dante},
        {"socks4://" + dante, "via SOCKS 4 at " + dante, "via SOCKS 4 at " + dante},
        {"socks5h://alice:s3cr%3At@" + micro, "via SOCKS 5 at " + micro + " (the proxy resolves the name) as alice:***",
         "via SOCKS 5 at " + micro + " (the proxy resolves the name) as alice:***"},
        {"socks5://alice:s3cr%3At@" + micro, "via SOCKS 5 at " + micro + " as alice:***",
         "via SOCKS 5 at " + micro + " as alice:***"},
        {"http://" + tiny, "via the HTTP proxy at " + tiny, "via a CONNECT tunnel at " + tiny},
        {"alice:secret@" + authTiny, "via the HTTP proxy at " + authTiny + " as alice:***",
         "via a CONNECT tunnel at " + authTiny + " as alice:***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy);
        UseProxy(c.proxy);
        for (const std::string scheme : {"http", "https"}) {
            SCOPED_TRACE(scheme);
            TFetchInfo info;
            FetchWithRedirects(Url(scheme, "localhost"), false, info, options_);
            EXPECT_EQ(FR_Ok, info.Outcome) << info.Error.Code << " " << FailureText(info.Error) << "\n" << Logs();
            EXPECT_EQ(200, info.ResultCode);
            EXPECT_EQ(kIndex, info.Body.Text());
        }
        EXPECT_EQ((std::vector<std::string>{c.httpRoute, c.httpsRoute}), routes_);
    }
}

TEST_F(ProxyRoutes, EveryHopOfAChainTakesTheRouteOfItsUrl) {
    // http URLs through the HTTP proxy, https URLs through the SOCKS server: the chain from
    // http to https changes route on the way, for one client per hop and for one client.
    TProxySettings settings;
    ASSERT_EQ("", settings.LoadEnvironment(Env({{"http_proxy", "http://" + At(*tiny_)},
                                                {"https_proxy", "socks5h://" + At(*dante_)}})));
    const std::vector<std::string> expected = {"via the HTTP proxy at " + At(*tiny_),
                                               "via SOCKS 5 at " + At(*dante_) + " (the proxy resolves the name)"};
    Use(settings);
    TFetchInfo info;
    FetchWithRedirects(Url("http", "localhost", "/tohttps"), false, info, options_);
    EXPECT_EQ(FR_Ok, info.Outcome) << FailureText(info.Error) << "\n" << Logs();
    EXPECT_EQ(Url("https", "localhost"), info.FinalUrl);
    EXPECT_EQ(kIndex, info.Body.Text());
    EXPECT_EQ(expected, routes_);
    EXPECT_NE(std::string::npos, tiny_->Log().find("/tohttps")) << "the HTTP proxy carried the first hop";

    routes_.clear();
    THTTPSend client;
    options_.SetupClient(client);
    client.Protocol = "1.1";  // keeps connections: a kept one must not serve the other route
    TUrlInfo trace;
    TraceRedirects(Url("http", "localhost", "/tohttps"), &client, false, trace, options_);
    EXPECT_EQ(FR_Ok, trace.Outcome) << FailureText(trace.Error) << "\n" << Logs();
    EXPECT_EQ(200, client.ResultCode());
    EXPECT_EQ(kIndex, client.Document().Text());
    EXPECT_EQ(expected, routes_);
}

TEST_F(ProxyRoutes, NoProxyHostsGoDirect) {
    // The proxy does not exist: only the hosts no_proxy lists can be reached.
    const std::string nowhere = "socks5://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct Case {
        std::string noProxy;
        std::string host;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"localhost", "localhost", true},       {".LOCALHOST", "localhost", true},
        {"example.com,127.0.0.1", "127.0.0.1", true}, {"127.0.0.1", "localhost", false},
        {"*", "[::1]", true},                    {"::1", "[::1]", true},
        {"host", "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noProxy + " / " + c.host);
        TProxySettings settings;
        ASSERT_EQ("", settings.LoadEnvironment(Env({{"all_proxy", nowhere}, {"no_proxy", c.noProxy}})));
        Use(settings);
        TFetchInfo info;
        FetchWithRedirects(Url("http", c.host), false, info, options_);
        if (c.direct) {
            EXPECT_EQ(FR_Ok, info.Outcome) << FailureText(info.Error);
            EXPECT_EQ(kIndex, info.Body.Text());
        } else {
            EXPECT_EQ(FR_NetworkError, info.Outcome);
            EXPECT_EQ(10061, info.Error.Code) << FailureText(info.Error);
        }
    }
}

TEST_F(ProxyRoutes, RefusalsAndWrongCredentialsAreNetworkErrors) {
    struct Case {
        const char* name;
        std::string proxy;
        std::string url;
        TFetchResult outcome;
        int32_t code;
        int32_t resultCode;
        std::string text;  // the error text, exactly
    };
    const std::string unused = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const std::vector<Case> cases = {
        {"SOCKS 5 with a wrong password", "socks5h://alice:wrong@" + At(*micro_), Url("http", "localhost"),
         FR_NetworkError, 10091, 500, "Network subsystem is unusable"},
        {"SOCKS 5 without the credentials it requires", "socks5h://" + At(*micro_), Url("https", "localhost"),
         FR_NetworkError, 10091, 500, "Network subsystem is unusable"},
        {"SOCKS 4 to a port nobody listens on", "socks4://" + At(*dante_), "http://127.0.0.1:" + unused.substr(10) + "/",
         FR_NetworkError, 10091, 500, "Network subsystem is unusable"},
        {"an unreachable SOCKS server", "socks5://" + unused, Url("http", "localhost"), FR_NetworkError, 10061, 500,
         "Connection refused"},
        {"an unreachable HTTP proxy", "http://" + unused, Url("https", "localhost"), FR_NetworkError, 10061, 500,
         "Connection refused"},
        {"CONNECT without credentials", "http://" + At(*authTiny_), Url("https", "localhost"), FR_NetworkError, 10091,
         500, "Network subsystem is unusable (proxy answered: HTTP/1.0 407 Proxy Authentication Required)"},
        {"CONNECT with a wrong password", "http://alice:wrong@" + At(*authTiny_), Url("https", "localhost"),
         FR_NetworkError, 10091, 500, "Network subsystem is unusable (proxy answered: HTTP/1.0 401 Unauthorized)"},
        {"a plain proxy's 407 is an ordinary response", "http://" + At(*authTiny_), Url("http", "localhost"), FR_Ok, 0,
         407, ""},
        {"SOCKS 5 resolving here a name that does not resolve", "socks5://" + At(*dante_),
         "http://no-such-host.invalid/", FR_NetworkError, 11001, 500, "Host not found"},
        {"SOCKS 4 to an IPv6 address", "socks4://" + At(*dante_), Url("http", "[::1]"), FR_NetworkError, 10047, 500,
         "Address family not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseProxy(c.proxy);
        TFetchInfo info;
        FetchWithRedirects(c.url, false, info, options_);
        EXPECT_EQ(c.outcome, info.Outcome);
        EXPECT_EQ(c.code, info.Error.Code) << FailureText(info.Error) << "\n" << Logs();
        EXPECT_EQ(c.text, FailureText(info.Error));
        EXPECT_EQ(c.resultCode, info.ResultCode);
        EXPECT_EQ(std::string::npos, FailureText(info.Error).find("wrong"));
    }
}

TEST_F(ProxyRoutes, ProxyCredentialsReachOnlyTheProxy) {
    // The origin shows what credential lines reached it: never the proxy's, whether the
    // request went through a SOCKS server, a CONNECT tunnel or a plain proxy that checks them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"socks5h://alice:s3cr%3At@" + At(*micro_), "http"},
        {"socks5h://alice:s3cr%3At@" + At(*micro_), "https"},
        {"http://alice:secret@" + At(*authTiny_), "https"},
        {"http://alice:secret@" + At(*authTiny_), "http"},
    };
    for (const auto& [proxy, scheme] : cases) {
        SCOPED_TRACE(proxy + " " + scheme);
        UseProxy(proxy);
        TFetchInfo info;
        FetchWithRedirects(Url(scheme, "localhost", "/echo"), false, info, options_);
        EXPECT_EQ(FR_Ok, info.Outcome) << FailureText(info.Error) << "\n" << Logs();
        EXPECT_EQ("proxy-auth=[] auth=[]\n", info.Body.Text());
    }

    // One client for a chain that leaves the proxy for a no_proxy host: the proxy's
    // credentials go no further than the hop that went through it.
    UseProxy("http://alice:secret@" + At(*authTiny_), "127.0.0.1");
    THTTPSend client;
    options_.SetupClient(client);
    TUrlInfo trace;
    TraceRedirects(Url("http", "localhost", "/toecho"), &client, false, trace, options_);
    EXPECT_EQ(FR_Ok, trace.Outcome) << FailureText(trace.Error) << "\n" << Logs();
    EXPECT_EQ(Url("http", "127.0.0.1", "/echo"), trace.FinalUrl);
    EXPECT_EQ("proxy-auth=[] auth=[]\n", client.Document().Text());
    EXPECT_EQ((std::vector<std::string>{"via the HTTP proxy at " + At(*authTiny_) + " as alice:***", "direct"}), routes_);
}

TEST_F(ProxyRoutes, WhoResolvesTheNameFollowsTheScheme) {
    // A scripted SOCKS server shows what the request carried for the name "localhost":
    // socks5h and socks4a hand the name on, socks5 and socks4 an address found here.
    struct Case {
        const char* scheme;
        std::string greeting, request, reply;
    };
    const std::string v5Reply("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10);
    const std::string v4Reply("\x00\x5a\x00\x50\x7f\x00\x00\x01", 8);
    const std::vector<Case> cases = {
        {"socks5h", std::string("\x05\x01\x00", 3), std::string("\x05\x01\x00\x03\x09localhost\x00\x50", 16), v5Reply},
        {"socks5", std::string("\x05\x01\x00", 3), std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50", 10), v5Reply},
        {"socks4a", "", std::string("\x04\x01\x00\x50\x00\x00\x00\x01\x00localhost\x00", 19), v4Reply},
        {"socks4", "", std::string("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9), v4Reply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        TLoopbackPeer peer;
        peer.Accept();
        if (!c.greeting.empty()) peer.ReadCount(c.greeting.size()).Send(std::string("\x05\x00", 2));
        peer.ReadCount(c.request.size()).Send(c.reply);
        peer.ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").ReadToClose();
        peer.Start();
        UseProxy(std::string(c.scheme) + "://" + peer.Host() + ":" + peer.PortText());
        // The client's own family: IPv4, so "localhost" resolves to 127.0.0.1 here.
        const auto setup = options_.SetupClient;
        options_.SetupClient = [setup](THTTPSend& Client) {
            setup(Client);
            Client.Sock().SetFamily(SF_IP4);
        };
        TFetchInfo info;
        FetchWithRedirects("http://localhost:80/", false, info, options_);
        options_.SetupClient = setup;
        EXPECT_EQ(FR_Ok, info.Outcome) << FailureText(info.Error);
        EXPECT_EQ("ok", info.Body.Text());
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(c.greeting + c.request, peer.Received().substr(0, c.greeting.size() + c.request.size()));
    }
}

}  // namespace
}  // namespace hopcheck::test
