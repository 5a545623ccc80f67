// SPDX-License-Identifier: MIT
// Real proxies on loopback for tests: two SOCKS servers and an HTTP proxy from the system's
// packages, each run in the foreground (from a config written into a temporary folder where
// it takes one), stopped and removed again.
#pragma once

#include <cstdint>
#include <string>

namespace hopcheck::test {

class TProxyServer {
public:
    enum TKind { PK_Socks, PK_Http, PK_MicroSocks };
    // PK_Socks: SOCKS 4 and 5 without authentication on 127.0.0.1 and ::1, reaching targets
    // on both loopback addresses. PK_Http: CONNECT and plain requests on 127.0.0.1, with
    // Basic credentials required when User is not empty. PK_MicroSocks: SOCKS 5 on 127.0.0.1,
    // with user name and password required when User is not empty.
    explicit TProxyServer(TKind Kind, const std::string& User = "", const std::string& Password = "");
    ~TProxyServer();
    TProxyServer(const TProxyServer&) = delete;
    TProxyServer& operator=(const TProxyServer&) = delete;

    // Starts the proxy and waits until its port accepts connections; false (with Error()
    // telling why) when it does not come up within a few seconds.
    bool Start();
    void Stop();

    uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    const std::string& Error() const { return error_; }
    // The proxy's own log so far (for failure messages).
    std::string Log() const;
    // The path of the proxy's binary, or "" when it is not installed.
    static std::string Binary(TKind Kind);

private:
    bool StartOnce();
    std::string WriteConfig() const;

    TKind kind_;
    std::string user_;
    std::string password_;
    std::string dir_;
    std::string error_;
    uint16_t port_ = 0;
    int pid_ = -1;
};

// Starts the servers in turn, each given after its name: "" when all started, else
// "NAME: error" of the first that did not (the ones after it are left unstarted).
inline std::string StartInTurn() { return std::string(); }
template <typename TServer, typename... TRest>
std::string StartInTurn(const char* Name, TServer& Server, TRest&... Rest) {
    if (!Server.Start()) return std::string(Name) + ": " + Server.Error();
    return StartInTurn(Rest...);
}

}  // namespace hopcheck::test
