// SPDX-License-Identifier: MIT
// The real proxies and the nginx behind them that the proxy route tests share: one SOCKS
// server speaking SOCKS 4 and 5 (dante), a SOCKS 5 server requiring user "alice" with password
// "s3cr:t" (microsocks), an HTTP proxy (tinyproxy) open and one requiring alice / secret; nginx
// serves http (0) and https (1, the test CA's certificate for localhost).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/FetchWrap1.h"
#include "app/settings/proxyconfig.h"
#include "http/httpclient.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/proxy_servers.h"
#include "tests/tls/tls_support.h"

namespace hopcheck::test {

inline const char kIndex[] = "through the proxy\n";

// An environment made of a table.
inline TEnvironmentReader Env(std::map<std::string, std::string> Vars) {
    return [vars = std::move(Vars)](const char* Name) -> const char* {
        const auto it = vars.find(Name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

class ProxyRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const TTestCerts& c = TestCerts();
        if (!c.Error.empty()) {
            error_ = c.Error;
            return;
        }
        // 0: http, 1: https for localhost; /echo shows the credential lines that arrived,
        // /tohttps redirects to the https server, /toecho to /echo at 127.0.0.1.
        const std::string common =
            "    location / { root @ROOT@; }\n"
            "    location = /echo { default_type text/plain;"
            " return 200 \"proxy-auth=[$http_proxy_authorization] auth=[$http_authorization]\\n\"; }\n"
            "    location = /tohttps { return 302 https://localhost:@PORT1@/index.html; }\n"
            "    location = /toecho { return 302 http://127.0.0.1:@PORT0@/echo; }\n";
        const std::string blocks = "  server {\n    listen 127.0.0.1:@PORT0@;\n    listen [::1]:@PORT0@;\n" + common +
                                   "  }\n"
                                   "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n    listen [::1]:@PORT1@ ssl;\n"
                                   "    ssl_certificate " + c.ServerCert + ";\n    ssl_certificate_key " +
                                   c.ServerKey + ";\n" + common + "  }\n";
        nginx_ = new TNginxServer(blocks, 2);
        nginx_->WriteFile("index.html", kIndex);
        dante_ = new TProxyServer(TProxyServer::PK_Socks);
        micro_ = new TProxyServer(TProxyServer::PK_MicroSocks, "alice", "s3cr:t");
        tiny_ = new TProxyServer(TProxyServer::PK_Http);
        authTiny_ = new TProxyServer(TProxyServer::PK_Http, "alice", "secret");
        error_ = StartInTurn("nginx", *nginx_, "SOCKS server", *dante_, "SOCKS 5 server with credentials", *micro_,
                             "HTTP proxy", *tiny_, "HTTP proxy with credentials", *authTiny_);
    }
    static void TearDownTestSuite() {
        for (TProxyServer* p : {dante_, micro_, tiny_, authTiny_}) delete p;
        delete nginx_;
        dante_ = micro_ = tiny_ = authTiny_ = nullptr;
        nginx_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ("", error_);
        options_ = TFetchOptions();
        options_.SetupClient = [](THTTPSend& Client) {
            Client.Timeout = 10000;
            Client.Sock().SocksTimeout = 10000;
            Client.Sock().HTTPTunnelTimeout = 10000;
            Client.Sock().SSLCertCAFile = TestCerts().CaFile;
        };
    }

    // Routes every request by Settings, recording each hop's route.
    void Use(const TProxySettings& Settings) {
        routes_.clear();
        options_.PrepareRequest = [this, Settings](THTTPSend& Client, const std::string& Url) {
            const TRoute route = Settings.RouteFor(Url);
            routes_.push_back(DescribeRoute(route));
            ApplyRoute(route, Client);
        };
    }
    void UseProxy(const std::string& Proxy, const std::string& NoProxy = "") {
        TProxySettings settings;
        ASSERT_EQ("", settings.Load(nullptr, Proxy, std::nullopt, NoProxy));
        Use(settings);
    }

    static std::string Url(const std::string& Scheme, const std::string& Host, const std::string& Path = "/index.html") {
        return Scheme + "://" + Host + ":" + std::to_string(nginx_->Port(Scheme == "https" ? 1 : 0)) + Path;
    }
    static std::string At(const TProxyServer& Proxy) { return "127.0.0.1:" + Proxy.PortText(); }
    static std::string Logs() {
        std::string text;
        for (const TProxyServer* p : {dante_, micro_, tiny_, authTiny_}) text += p->Log();
        return text;
    }

    static inline TNginxServer* nginx_ = nullptr;
    static inline TProxyServer* dante_ = nullptr;
    static inline TProxyServer* micro_ = nullptr;
    static inline TProxyServer* tiny_ = nullptr;
    static inline TProxyServer* authTiny_ = nullptr;
    static inline std::string error_;
    std::vector<std::string> routes_;
    // The options every fetch of a test runs with: short time-outs, the test CA, the route.
    TFetchOptions options_;
};

}  // namespace hopcheck::test
