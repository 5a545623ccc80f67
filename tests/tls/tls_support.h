// SPDX-License-Identifier: MIT
// Support for the TLS tests: certificates made with the openssl command, the nginx setup
// that serves them, and a scripted TLS peer of the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/nginx_server.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace hopcheck::test {

// A test CA, a server certificate for localhost / 127.0.0.1 / ::1, one for other.test, and
// a client certificate whose key is protected by ClientPassword; made once per process in a
// temporary folder that is removed at exit.
struct TTestCerts {
    std::string Dir;
    std::string CaFile;
    std::string ServerCert, ServerKey;
    std::string OtherCert, OtherKey;
    std::string ClientCert, ClientKey;
    std::string ClientPassword = "clientpass";
    std::string Error;  // empty when everything was made
};
const TTestCerts& TestCerts();

// nginx on five loopback ports: 0 TLS with the localhost certificate (127.0.0.1 and ::1),
// 1 TLS with the other.test certificate, 2 plain http answering 301 to port 0,
// 3 TLS asking for a client certificate and answering its subject, 4 plain http
// answering 301 to port 1. Files go below Root().
std::unique_ptr<TNginxServer> MakeTlsNginx();

// A TLS server on 127.0.0.1 (port 0) that takes one connection, runs the handshake with the
// localhost certificate and then the script on the session. Reads and writes of the
// accepted handle give up after a few seconds, so the script always ends.
class TTlsTestPeer {
public:
    using TScript = std::function<void(SSL* Session, int Handle)>;
    TTlsTestPeer();
    ~TTlsTestPeer();
    TTlsTestPeer(const TTlsTestPeer&) = delete;
    TTlsTestPeer& operator=(const TTlsTestPeer&) = delete;

    uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // Handshake = false: the script runs on the plain accepted handle (Session is null).
    void Start(TScript Script, bool Handshake = true);
    // Joins the peer's thread (it ends by itself within its bounded waits).
    void Wait();

    // Filled by the peer's thread; read after Wait().
    bool HandshakeOk = false;
    std::string ServerName;  // the SNI name the client sent, "" for none

private:
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Reads from a peer session until it ends; answers the SSL_get_error code that ended it.
int ReadSessionToEnd(SSL* Session, std::string& Received);

}  // namespace hopcheck::test
