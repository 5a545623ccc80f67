// SPDX-License-Identifier: MIT
// The command-line twin through real proxies: -x/--proxy, -U/--proxy-user, --noproxy and the
// environment's proxy variables, the exit status and what stderr says for each bad input.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/cli_run.h"
#include "tests/proxy/proxy_routes_fixture.h"

namespace hopcheck::test {
namespace {

// Runs the command-line program against real proxies and judges it by exit status, stdout and
// stderr. The fixture's proxies supply the routes, and a test names them through options or
// environment variables and passes both to Run, which adds the test CA, the command and the URL.
// Two tests use other means: a scripted loopback peer shows that a proxy was never contacted, and
// a direct RunCli call leaves an option without its value. Exit status 0 stands for an answer
// received, 1 for a network error and 64 for bad arguments or settings, and passwords are searched
// for in the output of several tests.
class ProxyCli : public ProxyRoutes {
protected:
    // Runs the twin with the test CA, Args before the command and URL.
    TRun Run(std::vector<std::string> Args, const std::string& Command, const std::string& Url,
             const std::vector<std::string>& Environment = {}) {
        // Goes in front, so the options of the test stand between the CA and the command, and the
        // URL comes last.
        Args.insert(Args.begin(), {"--cacert", TestCerts().CaFile});
        Args.push_back(Command);
        Args.push_back(Url);
        return RunCli(Args, Environment);
    }
    // A loopback address on which nothing listens, so a connect to it is refused at once. Each
    // call asks for a port anew; a test that needs the same address twice has to keep the string.
    static std::string Nowhere() { return "127.0.0.1:" + std::to_string(FreeLoopbackPort()); }
};

TEST_F(ProxyCli, ChecksUrlsThroughEachProxy) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string url;
    };
    // A password in a proxy URL is percent-decoded, so s3cr%3At and the plain s3cr:t given to -U
    // are the same, and -U splits at its first colon only. -U also wins over credentials in the
    // URL: the row with "wrong" succeeds through it. A proxy without a scheme is an HTTP proxy.
    const std::vector<Case> cases = {
        {{"-x", "socks5h://alice:s3cr%3At@" + At(*micro_)}, {}, Url("https", "localhost")},
        {{"--proxy", "socks5://" + At(*micro_), "-U", "alice:s3cr:t"}, {}, Url("http", "localhost")},
        {{"-x", "socks5://alice:wrong@" + At(*micro_), "--proxy-user", "alice:s3cr:t"}, {}, Url("http", "localhost")},
        {{"-x", "socks4://" + At(*dante_)}, {}, Url("https", "127.0.0.1")},
        {{"-x", "socks5h://[::1]:" + dante_->PortText()}, {}, Url("http", "localhost")},
        {{"-x", At(*tiny_)}, {}, Url("https", "localhost")},
        {{"-x", "http://alice:secret@" + At(*authTiny_)}, {}, Url("http", "localhost")},
        {{}, {"all_proxy=socks5h://" + At(*dante_)}, Url("https", "localhost")},
        {{}, {"HTTPS_PROXY=http://alice:secret@" + At(*authTiny_)}, Url("https", "localhost")},
        // The proxies named do not exist: only switching them off or no_proxy reaches the URL.
        {{"--proxy", ""}, {"http_proxy=http://" + Nowhere()}, Url("http", "localhost")},
        {{"-x", "socks5://" + Nowhere(), "--noproxy", "example.com,localhost"}, {}, Url("http", "localhost")},
        {{"-x", "socks5://" + Nowhere()}, {"NO_PROXY=127.0.0.1"}, Url("https", "127.0.0.1")},
        // Upper-case HTTP_PROXY is never read.
        {{}, {"HTTP_PROXY=http://" + Nowhere()}, Url("http", "localhost")},
    };
    for (const Case& c : cases) {
        // Options and variables are joined for the trace, because the rows have no names.
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        for (const std::string& e : c.env) joined += e + " ";
        SCOPED_TRACE(joined + c.url);
        const TRun run = Run(c.args, "html", c.url, c.env);
        EXPECT_EQ(0, run.status) << run.err << Logs();
        EXPECT_NE(std::string::npos, run.out.find(kIndex)) << run.out;
        // Success must also be silent: a warning on stderr fails the row even when the page
        // arrived.
        EXPECT_EQ("", run.err);
    }
}

TEST_F(ProxyCli, ARedirectFromHttpToHttpsChangesRoute) {
    // http through the HTTP proxy, https through the SOCKS server; a client per hop and one
    // client for the chain.
    const std::vector<std::string> env = {"http_proxy=" + At(*tiny_), "https_proxy=socks5h://" + At(*dante_)};
    // Both commands must choose the route anew for the second hop; keeping the first would send
    // the https URL through the HTTP proxy.
    for (const char* command : {"headers1", "headers2"}) {
        SCOPED_TRACE(command);
        const TRun run = Run({}, command, Url("http", "localhost", "/tohttps"), env);
        EXPECT_EQ(0, run.status) << run.err << Logs();
        EXPECT_NE(std::string::npos, run.out.find("HTTP/1.1 200 OK")) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("Ultimate URL: " + Url("https", "localhost"))) << run.out;
    }
    // A plain request shows its path to the HTTP proxy, so this log entry proves that the first
    // hop went that way.
    EXPECT_NE(std::string::npos, tiny_->Log().find("/tohttps"));
}

TEST_F(ProxyCli, NetworkErrorsOfProxiedRequests) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string url;
        int status;
        std::string err;
    };
    // Kept in one string because it serves both as a dead proxy and as a dead target behind a
    // living one.
    const std::string nowhere = Nowhere();
    // The code tells who failed. A proxy that cannot be reached gives 10061, while a target that
    // the SOCKS server cannot reach gives 10091, since the client sees only the server's refusal.
    // With socks5 the name is resolved on this side, hence 11001. The same 407 is an error for
    // https, where no tunnel comes about, but an ordinary answer with status 0 for plain http.
    const std::vector<Case> cases = {
        {"unreachable SOCKS server", {"-x", "socks5h://" + nowhere}, Url("http", "localhost"), 1,
         "error 10061: Connection refused\n"},
        {"unreachable HTTP proxy", {"-x", nowhere}, Url("https", "localhost"), 1, "error 10061: Connection refused\n"},
        {"wrong SOCKS 5 password", {"-x", "socks5h://alice:wrongpw@" + At(*micro_)}, Url("http", "localhost"), 1,
         "error 10091: Network subsystem is unusable\n"},
        {"SOCKS server refusing the target", {"-x", "socks5://" + At(*dante_)}, "http://" + nowhere + "/", 1,
         "error 10091: Network subsystem is unusable\n"},
        {"CONNECT refused", {"-x", At(*authTiny_)}, Url("https", "localhost"), 1,
         "error 10091: Network subsystem is unusable (proxy answered: HTTP/1.0 407 Proxy Authentication Required)\n"},
        {"CONNECT with a wrong password", {"-x", "alice:wrongpw@" + At(*authTiny_)}, Url("https", "localhost"), 1,
         "error 10091: Network subsystem is unusable (proxy answered: HTTP/1.0 401 Unauthorized)\n"},
        {"SOCKS 5 resolving a name here that does not resolve", {"-x", "socks5://" + At(*dante_)},
         "http://no-such-host.invalid/", 1, "error 11001: Host not found\n"},
        {"SOCKS 4 to an IPv6 address", {"-x", "socks4://" + At(*dante_)}, Url("http", "[::1]"), 1,
         "error 10047: Address family not supported\n"},
        {"a plain proxy's 407 is an answer", {"-x", At(*authTiny_)}, Url("http", "localhost"), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Run(c.args, "headers2", c.url);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(c.err, run.err) << Logs();
        // Both streams are searched, so a rejected password may not appear in an error text
        // either.
        EXPECT_EQ(std::string::npos, (run.out + run.err).find("wrongpw"));
        if (c.status == 0) {
            EXPECT_NE(std::string::npos, run.out.find("HTTP/1.0 407 Proxy Authentication Required"));
        }
    }
}

TEST_F(ProxyCli, UnresolvableAndIPv6TargetsAreRefusedBeforeTheProxyIsContacted) {
    struct Case {
        std::string scheme, url, err;
    };
    const std::vector<Case> cases = {
        {"socks5", "http://no-such-host.invalid/", "error 11001: Host not found\n"},
        {"socks4", "https://no-such-host.invalid/", "error 11001: Host not found\n"},
        {"socks4", "http://[::1]:80/", "error 10047: Address family not supported\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme + " " + c.url);
        TLoopbackPeer peer;
        // No client is expected, so the peer's accept has to run out; this bounds the wait for
        // each case.
        peer.StepTimeoutMs = 1500;
        peer.Accept().ReadToClose();
        peer.Start();
        const TRun run = Run({"-x", c.scheme + "://" + peer.Host() + ":" + peer.PortText()}, "headers1", c.url);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.err, run.err);
        // The result is not asserted, because a script whose first step is an accept cannot
        // complete here. The call only makes sure that the peer is done before its connections are
        // counted.
        peer.Wait();
        EXPECT_EQ(0, peer.Connections()) << "nothing reached the proxy";
    }
}

TEST_F(ProxyCli, BadProxySettingsExitWith64NamingTheOption) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string err;
    };
    // One byte over the 255 that a SOCKS 5 length byte can express.
    const std::string longName(256, 'n');
    // Each message names the source of the bad value: the option as short and long form, or the
    // variable in the spelling it was set with. A bad port is quoted alone, without the URL around
    // it, which keeps the password out of the message.
    const std::vector<Case> cases = {
        {{"-x", "bogus://p"}, {},
         "hopcheck-cli: -x/--proxy: unknown proxy scheme \"bogus://\" (use http://, socks4://, socks4a://, socks5:// "
         "or socks5h://)\n"},
        {{"--proxy", "https://alice:secretpw@p:443"}, {},
         "hopcheck-cli: -x/--proxy: https:// proxies are not supported (TLS to the proxy is not spoken); use http://\n"},
        {{"-x", "socks5://alice:secretpw@p:65536"}, {},
         "hopcheck-cli: -x/--proxy: the proxy port \"65536\" is not a number from 1 to 65535\n"},
        {{"-x", "http://:8080"}, {}, "hopcheck-cli: -x/--proxy: the proxy URL names no host\n"},
        {{"-x", "socks5h://" + longName + ":secretpw@p"}, {},
         "hopcheck-cli: -x/--proxy: the SOCKS 5 user name is longer than 255 bytes\n"},
        {{"-x", "socks5://p", "-U", "alice:" + std::string(256, 's')}, {},
         "hopcheck-cli: -U/--proxy-user: the SOCKS 5 password is longer than 255 bytes\n"},
        {{}, {"https_proxy=http://alice:secretpw@p:0"},
         "hopcheck-cli: environment variable https_proxy: the proxy port \"0\" is not a number from 1 to 65535\n"},
        {{}, {"ALL_PROXY=ftp://p"},
         "hopcheck-cli: environment variable ALL_PROXY: unknown proxy scheme \"ftp://\" (use http://, socks4://, "
         "socks4a://, socks5:// or socks5h://)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const TRun run = Run(c.args, "headers1", Url("http", "localhost"), c.env);
        EXPECT_EQ(64, run.status);
        // The expected text ends in a line feed, which is cut off so that the hint can go before
        // it: "...names no host\n" becomes "...names no host; try -h\n".
        EXPECT_EQ(c.err.substr(0, c.err.size() - 1) + "; try -h\n", run.err);
        // Nothing on stdout shows that the program stopped before it fetched anything.
        EXPECT_EQ("", run.out);
        EXPECT_EQ(std::string::npos, run.err.find("secretpw"));
    }
    // An option without its value is a bad argument too.
    const TRun run = RunCli({"headers1", "http://localhost/", "--proxy-user"});
    // RunCli is called directly for this run, since Run would append the command and URL and so
    // hand the option a value.
    EXPECT_EQ(64, run.status);
    EXPECT_EQ(0u, run.err.find("hopcheck-cli: --proxy-user")) << run.err;
}

TEST_F(ProxyCli, TraceAndJsonShowEachHopsRouteButNoPassword) {
    // The two hops get different proxies and different passwords, so a route or a secret shown at
    // the wrong hop can be told apart.
    const std::vector<std::string> env = {"http_proxy=http://alice:secret@" + At(*authTiny_),
                                          "https_proxy=socks5h://alice:s3cr%3At@" + At(*micro_)};
    const TRun run = Run({"-v", "--format", "json"}, "headers1", Url("http", "localhost", "/tohttps"), env);
    ASSERT_EQ(0, run.status) << run.err << Logs();
    // The trace goes to stderr, which leaves stdout as one JSON document that parses as a whole.
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(2u, doc["hops"].size());
    const nlohmann::json& first = doc["hops"][0]["proxy"];
    // An http URL is handed to the proxy as a request, kind "http"; the https URL further down
    // needs a tunnel and shows "connect" for the same proxy.
    EXPECT_EQ("http", first["kind"]);
    EXPECT_EQ("127.0.0.1", first["host"]);
    EXPECT_EQ(std::stoi(authTiny_->PortText()), first["port"]);
    EXPECT_EQ("alice", first["user"]);
    const nlohmann::json& second = doc["hops"][1]["proxy"];
    EXPECT_EQ("socks5h", second["kind"]);
    EXPECT_EQ(std::stoi(micro_->PortText()), second["port"]);
    EXPECT_NE(std::string::npos, run.err.find("* Route: via the HTTP proxy at " + At(*authTiny_) + " as alice\n"));
    EXPECT_NE(std::string::npos,
              run.err.find("* Route: via SOCKS 5 at " + At(*micro_) + " (the proxy resolves the name) as alice\n"));
    // The header is still traced, with its credentials masked.
    EXPECT_NE(std::string::npos, run.err.find("> Proxy-Authorization: Basic ***\n"));
    // Neither password, nor the Base64 form the proxy got, shows anywhere.
    for (const char* secret : {"secret", "s3cr", "YWxcN1T6w3LerkR7"}) {
        // "s3cr" is the part that the encoded s3cr%3At and the decoded s3cr:t have in common, so
        // one search finds either form.
        EXPECT_EQ(std::string::npos, run.out.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, run.err.find(secret)) << secret;
    }

    // A refused CONNECT: the hop keeps its route and the proxy's answer.
    const TRun refused = Run({"-v", "--format", "json"}, "headers1", Url("https", "localhost"),
                             {"https_proxy=" + At(*authTiny_)});
    // The run fails, yet the JSON is still written and holds the failed hop.
    EXPECT_EQ(1, refused.status);
    const nlohmann::json hop = nlohmann::json::parse(refused.out)["hops"][0];
    EXPECT_EQ("connect", hop["proxy"]["kind"]);
    EXPECT_EQ(10091, hop["error"]["code"]);
    EXPECT_EQ("Network subsystem is unusable (proxy answered: HTTP/1.0 407 Proxy Authentication Required)",
              hop["error"]["text"]);
    // The line ends right after the address: no user was given, so there is no "as" part.
    EXPECT_NE(std::string::npos, refused.err.find("* Route: via a CONNECT tunnel at " + At(*authTiny_) + "\n"));
}

}  // namespace
}  // namespace hopcheck::test
