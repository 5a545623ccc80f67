// SPDX-License-Identifier: MIT
// The TLS test support: certificate making, the nginx setup and the scripted TLS peer.
#include "tests/tls/tls_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <fstream>

namespace hopcheck::test {

namespace {

// Builds what TLS tests run against: openssl commands make a CA and three certificates in a
// temporary folder, nginx server blocks are written around those files, and a one-connection
// server runs a test's script on its own thread. Both servers get their paths from TestCerts(), so
// whichever is created first triggers the making. A failed step leaves its text in Error and the
// later steps are skipped; nothing here stops on that, so the caller has to look at Error. With
// the scripted peer, the order is Start, Wait, then reading the results.
bool Run(const std::string& Command, const std::string& Dir, std::string& Error) {
    if (!Error.empty()) return false;
    // Errors are appended, so one log gathers the output of all the commands. The shell parses
    // Command as it stands, so arguments with spaces need their own quotes.
    const std::string cmd = Command + " >/dev/null 2>>'" + Dir + "/openssl.log'";
    if (std::system(cmd.c_str()) == 0) return true;
    Error = "failed: " + Command;
    return false;
}

struct TCertsHolder {
    TTestCerts certs;
    ~TCertsHolder() {
        // After a failed mkdtemp, Dir is still empty; the prefix test then keeps rm -rf from
        // running at all.
        if (certs.Dir.rfind("/tmp/hopcheck-certs-", 0) == 0) {
            const std::string cmd = "rm -rf '" + certs.Dir + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        }
    }
};

TCertsHolder& Holder() {
    static TCertsHolder holder;
    return holder;
}

// Paths are filled in before any command runs, so they are set even when a later step fails. The
// CA must come first because each signing step reads ca.key; each certificate then needs its key
// and request before it can be signed.
void MakeCerts(TTestCerts& c) {
    char tmpl[] = "/tmp/hopcheck-certs-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        c.Error = "mkdtemp failed";
        return;
    }
    c.Dir = tmpl;
    const std::string d = c.Dir + "/";
    c.CaFile = d + "ca.pem";
    c.ServerCert = d + "server.pem";
    c.ServerKey = d + "server.key";
    c.OtherCert = d + "other.pem";
    c.OtherKey = d + "other.key";
    c.ClientCert = d + "client.pem";
    c.ClientKey = d + "client.key";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before openssl reads it.
    std::ofstream(d + "server.ext") << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n";
    std::ofstream(d + "other.ext") << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                      "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.test\n";
    std::ofstream(d + "client.ext") << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n";
    std::string& e = c.Error;
    const std::string o = "openssl ";
    Run(o + "req -x509 -nodes" + ec + " -keyout " + d + "ca.key -out " + c.CaFile +
            " -days 30 -subj '/CN=hopcheck test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign",
        d, e) &&
        Run(o + "req -nodes" + ec + " -keyout " + c.ServerKey + " -out " + d + "server.csr -subj /CN=localhost", d, e) &&
        Run(o + "x509 -req -in " + d + "server.csr -CA " + c.CaFile + " -CAkey " + d + "ca.key -CAcreateserial -days 30 -extfile " +
                d + "server.ext -out " + c.ServerCert,
            d, e) &&
        Run(o + "req -nodes" + ec + " -keyout " + c.OtherKey + " -out " + d + "other.csr -subj /CN=other.test", d, e) &&
        Run(o + "x509 -req -in " + d + "other.csr -CA " + c.CaFile + " -CAkey " + d + "ca.key -CAcreateserial -days 30 -extfile " +
                d + "other.ext -out " + c.OtherCert,
            d, e) &&
        Run(o + "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -aes-128-cbc -pass pass:" + c.ClientPassword +
                " -out " + c.ClientKey,
            d, e) &&
        Run(o + "req -new -key " + c.ClientKey + " -passin pass:" + c.ClientPassword + " -out " + d +
                "client.csr -subj /CN=hopcheck-client",
            d, e) &&
        Run(o + "x509 -req -in " + d + "client.csr -CA " + c.CaFile + " -CAkey " + d + "ca.key -CAcreateserial -days 30 -extfile " +
                d + "client.ext -out " + c.ClientCert,
            d, e);
}

}  // namespace

const TTestCerts& TestCerts() {
    static bool made = false;
    if (!made) {
        // Set before the attempt, so a failure is not retried and later callers see the same
        // Error.
        made = true;
        MakeCerts(Holder().certs);
    }
    return Holder().certs;
}

std::unique_ptr<TNginxServer> MakeTlsNginx() {
    const TTestCerts& c = TestCerts();
    const std::string tls = "    ssl_certificate " + c.ServerCert + ";\n    ssl_certificate_key " + c.ServerKey + ";\n";
    // The @PORTn@ and @ROOT@ marks are left for TNginxServer to fill; the highest index, 4, goes
    // with the count of 5 passed below. A request for /a on port 4 is sent to port 1, whose
    // certificate names other.test and not localhost. On port 3 verification is optional, so a
    // client without a certificate still gets a 200 answer, with verify=NONE.
    const std::string blocks =
        "  server {\n    listen 127.0.0.1:@PORT0@ ssl;\n    listen [::1]:@PORT0@ ssl;\n    server_name localhost;\n" + tls +
        "    location / { root @ROOT@; }\n  }\n"
        "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n    ssl_certificate " + c.OtherCert +
        ";\n    ssl_certificate_key " + c.OtherKey + ";\n    location / { root @ROOT@; }\n  }\n"
        "  server {\n    listen 127.0.0.1:@PORT2@;\n"
        "    location / { return 301 https://localhost:@PORT0@$request_uri; }\n  }\n"
        "  server {\n    listen 127.0.0.1:@PORT3@ ssl;\n" + tls + "    ssl_client_certificate " + c.CaFile +
        ";\n    ssl_verify_client optional;\n"
        "    location / { return 200 \"client=$ssl_client_s_dn verify=$ssl_client_verify\\n\"; }\n  }\n"
        "  server {\n    listen 127.0.0.1:@PORT4@;\n"
        "    location / { return 301 https://localhost:@PORT1@$request_uri; }\n  }\n";
    return std::make_unique<TNginxServer>(blocks, 5);
}

// The socket already listens when the constructor returns, so a client may connect before Start
// and wait in the backlog. Port 0 in the address lets the kernel choose; getsockname reads the
// choice back. If any of these calls fails, port_ stays 0.
TTlsTestPeer::TTlsTestPeer() {
    const TTestCerts& c = TestCerts();
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_) {
        SSL_CTX_use_certificate_chain_file(ctx_, c.ServerCert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, c.ServerKey.c_str(), SSL_FILETYPE_PEM);
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listenFd_, 4) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

TTlsTestPeer::~TTlsTestPeer() {
    // The thread uses the listening socket and the context, so it must end before they are
    // released.
    Wait();
    if (listenFd_ != -1) ::close(listenFd_);
    if (ctx_) SSL_CTX_free(ctx_);
}

void TTlsTestPeer::Start(TScript Script, bool Handshake) {
    thread_ = std::thread([this, Script, Handshake] {
        pollfd p{listenFd_, POLLIN, 0};
        // If no client comes within five seconds, the thread ends without running the script and
        // HandshakeOk stays false.
        if (::poll(&p, 1, 5000) != 1) return;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        timeval tv{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL* ssl = nullptr;
        if (Handshake) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            HandshakeOk = SSL_accept(ssl) == 1;
            // The name is copied now because it belongs to the session freed below; it is read
            // even after a failed handshake.
            if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) ServerName = name;
        }
        if (!Handshake || HandshakeOk) Script(ssl, fd);
        // SSL_free sends no close_notify, so a script that wants a clean close has to call
        // SSL_shutdown itself. It also leaves the socket open, hence the separate close.
        if (ssl) SSL_free(ssl);
        ERR_clear_error();
        ::close(fd);
    });
}

void TTlsTestPeer::Wait() {
    if (thread_.joinable()) thread_.join();
}

// Appends to Received without clearing it. A clean close by the other side ends the loop with
// SSL_ERROR_ZERO_RETURN.
int ReadSessionToEnd(SSL* Session, std::string& Received) {
    char buf[4096];
    for (;;) {
        const int n = SSL_read(Session, buf, sizeof buf);
        if (n > 0) {
            Received.append(buf, static_cast<size_t>(n));
            continue;
        }
        // SSL_get_error consults the thread's error queue, so the queue may be cleared only
        // afterwards.
        const int e = SSL_get_error(Session, n);
        ERR_clear_error();
        return e;
    }
}

}  // namespace hopcheck::test
