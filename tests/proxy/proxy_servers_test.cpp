// SPDX-License-Identifier: MIT
// The HTTP client through real proxies on loopback: http and https through a SOCKS server,
// https through an HTTP proxy's CONNECT (with and without required credentials), all to
// an nginx serving plain http and TLS with the test CA.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/httpclient.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/proxy_servers.h"
#include "tests/tls/tls_support.h"

namespace hopcheck::test {
namespace {

const char kIndex[] = "through the proxy\n";

// One nginx and three proxies serve the whole suite, because starting them for each test would be
// slow. The tests reach nginx through Url and a port index, and pick the proxy by the static
// pointer. A start-up problem is kept as text in error_, which SetUp turns into a failure of each
// test.
class ProxyServers : public ::testing::Test {
protected:
    // With broken certificates the four pointers stay null. That does no harm: the failed
    // assertion in SetUp keeps the test bodies from running, and deleting null in the teardown is
    // allowed.
    static void SetUpTestSuite() {
        const TTestCerts& c = TestCerts();
        if (!c.Error.empty()) {
            error_ = c.Error;
            return;
        }
        // The order of the blocks fixes the port indexes used in the case tables: 0 is plain http,
        // 1 is TLS with ServerCert, 2 is TLS with OtherCert. The first two also listen on ::1,
        // since localhost can resolve to either family and one SOCKS case asks for [::1].
        const std::string blocks =
            "  server {\n    listen 127.0.0.1:@PORT0@;\n    listen [::1]:@PORT0@;\n"
            "    location / { root @ROOT@; }\n  }\n"
            "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n    listen [::1]:@PORT1@ ssl;\n"
            "    ssl_certificate " + c.ServerCert + ";\n    ssl_certificate_key " + c.ServerKey + ";\n"
            "    location / { root @ROOT@; }\n  }\n"
            "  server {\n    listen 127.0.0.1:@PORT2@ ssl;\n"
            "    ssl_certificate " + c.OtherCert + ";\n    ssl_certificate_key " + c.OtherKey + ";\n"
            "    location / { root @ROOT@; }\n  }\n";
        // The count must match the placeholders @PORT0@ to @PORT2@ in the blocks.
        nginx_ = new TNginxServer(blocks, 3);
        nginx_->WriteFile("index.html", kIndex);
        socks_ = new TProxyServer(TProxyServer::PK_Socks);
        http_ = new TProxyServer(TProxyServer::PK_Http);
        authHttp_ = new TProxyServer(TProxyServer::PK_Http, "alice", "secret");
        // An empty result means that all four servers run; SetUp compares against exactly that.
        error_ = StartInTurn("nginx", *nginx_, "SOCKS server", *socks_, "HTTP proxy", *http_,
                             "HTTP proxy with credentials", *authHttp_);
    }
    // The pointers are cleared after the delete so that nothing dangles if the suite is set up
    // again in the same process.
    static void TearDownTestSuite() {
        for (TProxyServer* p : {socks_, http_, authHttp_}) delete p;
        delete nginx_;
        socks_ = http_ = authHttp_ = nullptr;
        nginx_ = nullptr;
    }
    // A fatal failure here makes gtest skip the test body, so no test touches a server that did
    // not start.
    void SetUp() override { ASSERT_EQ("", error_); }

    static std::string Url(const std::string& Scheme, const std::string& Host, int Port) {
        return Scheme + "://" + Host + ":" + std::to_string(nginx_->Port(Port)) + "/index.html";
    }
    static void ExpectIndex(THTTPSend& Http) {
        EXPECT_EQ(200, Http.ResultCode());
        EXPECT_EQ(kIndex, Http.Document().Text());
    }

    // These are static because SetUpTestSuite is static and gtest builds a new fixture object for
    // each test.
    static TNginxServer* nginx_;
    static TProxyServer* socks_;
    static TProxyServer* http_;
    static TProxyServer* authHttp_;
    static std::string error_;
};
TNginxServer* ProxyServers::nginx_ = nullptr;
TProxyServer* ProxyServers::socks_ = nullptr;
TProxyServer* ProxyServers::http_ = nullptr;
TProxyServer* ProxyServers::authHttp_ = nullptr;
std::string ProxyServers::error_;

TEST_F(ProxyServers, FetchesThroughTheSocksServer) {
    struct Case {
        const char* name;
        TSocksType type;
        bool resolver;
        std::string scheme, host;
        int port;
        std::string remote;  // RemoteAddressText afterwards
    };
    // The URL needs brackets around an IPv6 host, while the reported remote address has none:
    // "[::1]" goes in and "::1" is expected back.
    const std::vector<Case> cases = {
        {"SOCKS 5, the proxy resolves the name", ST_Socks5, true, "http", "localhost", 0, "localhost"},
        {"SOCKS 5, resolved here", ST_Socks5, false, "http", "localhost", 0, "localhost"},
        {"SOCKS 5, IPv4 address", ST_Socks5, true, "http", "127.0.0.1", 0, "127.0.0.1"},
        {"SOCKS 5, IPv6 address", ST_Socks5, true, "http", "[::1]", 0, "::1"},
        {"SOCKS 4, IPv4 address", ST_Socks4, true, "http", "127.0.0.1", 0, "127.0.0.1"},
        {"SOCKS 5, https: TLS inside the proxied path", ST_Socks5, true, "https", "localhost", 1, "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case keeps proxy settings and SocksInUse from carrying over.
        THTTPSend http;
        http.Sock().SocksIP = "127.0.0.1";
        http.Sock().SocksPort = socks_->PortText();
        http.Sock().SocksType = c.type;
        http.Sock().SocksResolver = c.resolver;
        http.Sock().SocksTimeout = 10000;
        http.Sock().SSLCertCAFile = TestCerts().CaFile;
        EXPECT_TRUE(http.PerformRequest("GET", Url(c.scheme, c.host, c.port)))
            << http.Sock().LastErrorText() << "\n" << socks_->Log();
        ExpectIndex(http);
        // nginx could also be reached directly on loopback, so the right page alone does not prove
        // that the proxy was used.
        EXPECT_TRUE(http.Sock().SocksInUse);
        EXPECT_EQ(c.remote, http.Sock().RemoteAddressText());
        // The port reported is that of the target, not SocksPort.
        EXPECT_EQ(nginx_->Port(c.port), http.Sock().RemotePortNumber());
    }
}

TEST_F(ProxyServers, SocksServerRefusingTheTargetGives10091) {
    THTTPSend http;
    http.Sock().SocksIP = "127.0.0.1";
    http.Sock().SocksPort = socks_->PortText();
    http.Sock().SocksTimeout = 10000;
    EXPECT_FALSE(http.PerformRequest("GET", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/"));
    EXPECT_EQ(10091, http.Sock().LastErrorCode());
    // Two values are ruled out: 0 is the reply code of a granted request, and -1 stands for a
    // reply that gave no usable code.
    EXPECT_NE(0, http.Sock().SocksReplyCode) << "the server's refusal code stays readable";
    EXPECT_NE(-1, http.Sock().SocksReplyCode);
}

TEST_F(ProxyServers, HttpsThroughTheProxysConnectTunnel) {
    struct Case {
        const char* name;
        bool withAuth;
        std::string user, password;
        std::string host;
        int port;
        bool ok;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"open proxy, by name", false, "", "", "localhost", 1, true, 0},
        {"open proxy, by address", false, "", "", "127.0.0.1", 1, true, 0},
        {"credentials accepted", true, "alice", "secret", "localhost", 1, true, 0},
        {"no credentials: 407", true, "", "", "localhost", 1, false, 10091},
        {"wrong password: 407", true, "alice", "wrong", "localhost", 1, false, 10091},
        {"the URL's host is checked against the certificate", false, "", "", "127.0.0.1", 2, false, 10013},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // withAuth selects the proxy that demands credentials; it does not say whether the client
        // sends some. The 407 row without credentials therefore has it set with an empty user.
        TProxyServer& proxy = c.withAuth ? *authHttp_ : *http_;
        THTTPSend http;
        http.ProxyHost = "127.0.0.1";
        http.ProxyPort = proxy.PortText();
        http.ProxyUser = c.user;
        http.ProxyPass = c.password;
        http.Sock().SSLCertCAFile = TestCerts().CaFile;
        EXPECT_EQ(c.ok, http.PerformRequest("GET", Url("https", c.host, c.port)));
        EXPECT_EQ(c.code, http.Sock().LastErrorCode()) << http.Sock().LastErrorText() << "\n" << proxy.Log();
        // The tunnel counts as established even when TLS fails inside it: true for 0 and 10013,
        // false for 10091. This tells a proxy refusal from a certificate failure.
        EXPECT_EQ(c.code != 10091, http.Sock().TunnelEstablished);
        if (c.ok) {
            ExpectIndex(http);
            EXPECT_EQ(c.host, http.Sock().RemoteAddressText()) << "the tunnel's target, not the proxy";
            EXPECT_EQ(nginx_->Port(c.port), http.Sock().RemotePortNumber());
        }
    }
}

// The certificate is checked against the name the caller asked for, never the proxy's.
TEST_F(ProxyServers, TlsInsideTheTunnelChecksThePeerNameNotTheProxy) {
    struct Case {
        const char* name;
        std::string peerName;
        int32_t code;
    };
    // Both rows connect to the same server, so the peer name alone decides the outcome.
    const std::vector<Case> cases = {
        {"peer name of the certificate", "other.test", 0},
        {"no peer name: the connect target, which the certificate does not name", "", 10013},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTCPBlockSocket s;
        s.HTTPTunnelIP = "127.0.0.1";  // a name the proxy's own address would pass with
        s.HTTPTunnelPort = http_->PortText();
        s.SSLCertCAFile = TestCerts().CaFile;
        s.TlsPeerName = c.peerName;
        // TLS is enabled before the connect, so ConnectTo covers both the tunnel and the
        // handshake, and its error code can report a certificate mismatch.
        s.SetTlsEnabled(true);
        ASSERT_TRUE(s.TlsEnabled()) << s.LastErrorText();
        s.ConnectTo("127.0.0.1", std::to_string(nginx_->Port(2)));
        EXPECT_EQ(c.code, s.LastErrorCode()) << s.LastErrorText();
        EXPECT_TRUE(s.TunnelEstablished);
        if (c.code == 0) {
            // This shows that the stream is usable after the handshake. nginx answers an HTTP/1.0
            // request with an HTTP/1.1 status line, hence the different version below.
            s.SendText("GET /index.html HTTP/1.0\r\nHost: other.test\r\n\r\n");
            EXPECT_EQ("HTTP/1.1 200 OK", s.ReadLine(10000));
        }
        s.CloseConnection();
    }
}

}  // namespace
}  // namespace hopcheck::test
