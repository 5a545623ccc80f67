// SPDX-License-Identifier: MIT
// TLS sessions of the TCP socket against real peers on loopback: nginx with test
// certificates, and a TLS peer of the test's own that sees exactly what arrives.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "socket/tcpblocksocket.h"
#include "tests/support/hosts_standin.h"
#include "tests/support/loopback_peer.h"
#include "tests/tls/tls_support.h"

namespace hopcheck {
namespace {

using test::TestCerts;
using test::TTlsTestPeer;

// Drives TTCPBlockSocket through switching TLS on, connecting, transferring and closing, and
// checks the error codes and session state left behind. The TlsSession tests share one nginx, the
// TlsSwitch tests need no server, and the TlsPeer tests hand a script to a TTlsTestPeer, which
// plays the server while the test acts as the client. Certificates, keys and verification settings
// go in before SetTlsEnabled, and the handshake normally runs inside ConnectTo. What a script
// records is read only after Wait.
const char kIndex[] = "hello over tls\n";

// The tests of this fixture share one server, so none of them may stop it or change its files. The
// plain static pointer owns it from SetUpTestSuite until TearDownTestSuite deletes it.
class TlsSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(TestCerts().Error, "");
        nginx_ = test::MakeTlsNginx().release();
        nginx_->WriteFile("index.html", kIndex);
        // 3u << 20 is 3145728 bytes. A TLS record carries at most 16384 bytes of content, so this
        // body spans many records and reads.
        nginx_->WriteSizedFile("big.bin", 3u << 20);
        // Kept rather than asserted here, so that SetUp can fail the test with nginx's own error
        // text.
        started_ = nginx_->Start();
    }
    static void TearDownTestSuite() {
        delete nginx_;
        nginx_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << nginx_->Error(); }

    // Index picks one of the server's listening ports. As the tests use them, 0 presents a
    // certificate for localhost and the loopback addresses, 1 presents one for another name, and 3
    // reports the client certificate it was given.
    static std::string Port(int Index) { return std::to_string(nginx_->Port(Index)); }

    // Sends a GET for Path and reads the whole answer (HTTP/1.0: the server closes).
    static std::string Fetch(TTCPBlockSocket& Sock, const std::string& Path = "/index.html") {
        Sock.SendText("GET " + Path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(Sock.LastErrorCode(), 0);
        std::string answer;
        // The count only bounds the loop should the stream never end; normally the close ends it
        // through the break below.
        for (int i = 0; i < 100000; ++i) {
            const std::string piece = Sock.ReadAvailable(5000);
            // Both conditions are needed: a piece that arrives together with an error still
            // belongs to the answer, so reading stops only at an error with nothing delivered.
            // That last error stays on the socket for the caller to check.
            if (Sock.LastErrorCode() != 0 && piece.empty()) break;
            answer += piece;
        }
        return answer;
    }

    static test::TNginxServer* nginx_;
    static bool started_;
};
test::TNginxServer* TlsSession::nginx_ = nullptr;
bool TlsSession::started_ = false;

TEST_F(TlsSession, ServerCheckDecidesTheHandshake) {
    struct Case {
        const char* name;
        std::string host;
        int port;
        bool caFile;
        bool verify;
        std::string peerName;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"test CA, host name", "localhost", 0, true, true, "", 0},
        {"test CA, IPv4 address in the certificate", "127.0.0.1", 0, true, true, "", 0},
        {"test CA, IPv6 address in the certificate", "::1", 0, true, true, "", 0},
        {"no CA file: the system store does not know the test CA", "localhost", 0, false, true, "", 10013},
        {"certificate for another name", "localhost", 1, true, true, "", 10013},
        {"certificate for another name, by address", "127.0.0.1", 1, true, true, "", 10013},
        {"peer name set: checked instead of the connect host", "127.0.0.1", 1, true, true, "other.test", 0},
        {"peer name set and not in the certificate", "localhost", 0, true, true, "other.test", 10013},
        {"peer name in brackets", "::1", 0, true, true, "[::1]", 0},
        {"verification off: another name, no CA", "localhost", 1, false, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTCPBlockSocket sock;
        if (c.caFile) sock.SSLCertCAFile = TestCerts().CaFile;
        sock.SSLverifyCert = c.verify;
        sock.TlsPeerName = c.peerName;
        // Must follow the settings above and come before ConnectTo, which then makes the handshake
        // as part of connecting.
        sock.SetTlsEnabled(true);
        ASSERT_EQ(sock.LastErrorCode(), 0);
        sock.ConnectTo(c.host, Port(c.port));
        EXPECT_EQ(sock.LastErrorCode(), c.code) << sock.LastErrorText() << " / " << sock.TlsErrorText();
        if (c.code == 0) {
            EXPECT_TRUE(sock.TlsEnabled());
            EXPECT_EQ(sock.TlsVerifyResult(), c.verify ? 0 : sock.TlsVerifyResult());
            const std::string answer = Fetch(sock);
            // The status line up to "OK" is 15 characters long. The server answers with HTTP/1.1
            // even though the request says HTTP/1.0.
            EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
            EXPECT_NE(answer.find(std::string("\r\n\r\n") + kIndex), std::string::npos);
        } else {
            EXPECT_EQ(sock.LastErrorText(), "Permission denied");
            EXPECT_FALSE(sock.TlsEnabled());
            // A refused handshake leaves neither session nor context behind, yet the TLS error
            // code and text must survive that release so that the caller can still tell why it
            // failed.
            EXPECT_EQ(sock.TlsSession, nullptr);
            EXPECT_EQ(sock.TlsContext, nullptr);
            EXPECT_NE(sock.TlsErrorCode(), 0u);
            EXPECT_NE(sock.TlsErrorText(), "");
        }
        sock.CloseConnection();
        EXPECT_FALSE(sock.TlsEnabled());
    }
}

TEST_F(TlsSession, LargeBodyArrivesWhole) {
    TTCPBlockSocket sock;
    sock.SSLCertCAFile = TestCerts().CaFile;
    sock.SetTlsEnabled(true);
    sock.ConnectTo("localhost", Port(0));
    ASSERT_EQ(sock.LastErrorCode(), 0) << sock.TlsErrorText();
    const std::string answer = Fetch(sock, "/big.bin");
    const size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    // The 4 is the length of the blank line that ends the head, so what remains is the body alone
    // and must match the file to the byte.
    EXPECT_EQ(answer.size() - head - 4, 3u << 20);
    EXPECT_EQ(sock.LastErrorCode(), 10054);  // the buffered reads end at the close
    // Strictly greater, because the response head is counted along with the 3145728 bytes of the
    // body.
    EXPECT_GT(sock.BytesReceived, 3 << 20);
}

TEST_F(TlsSession, ClientCertificateWithProtectedKey) {
    const auto& c = TestCerts();
    TTCPBlockSocket sock;
    sock.SSLCertCAFile = c.CaFile;
    sock.SSLCertificateFile = c.ClientCert;
    sock.SSLPrivateKeyFile = c.ClientKey;
    sock.SSLPassword = c.ClientPassword;
    sock.SetTlsEnabled(true);
    // The certificate and the key are loaded by the switch-on, so a bad file or pass phrase would
    // show here, before any connection exists.
    ASSERT_EQ(sock.LastErrorCode(), 0) << sock.TlsErrorText();
    sock.ConnectTo("localhost", Port(3));
    ASSERT_EQ(sock.LastErrorCode(), 0) << sock.TlsErrorText();
    const std::string answer = Fetch(sock, "/");
    // This text comes from the server: it received the client certificate during the handshake and
    // verified it, which a successful connect alone would not prove.
    EXPECT_NE(answer.find("client=CN=hopcheck-client verify=SUCCESS"), std::string::npos) << answer;
}

TEST(TlsSwitch, CredentialsAndMethodsDecideTheSwitchOn) {
    const auto& c = TestCerts();
    ASSERT_EQ(c.Error, "");
    const std::string garbage = c.Dir + "/garbage.pem";
    {
        FILE* f = std::fopen(garbage.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a certificate\n", f);
        std::fclose(f);
    }
    // The setup runs on a fresh socket before the switch-on, and code is what the switch-on must
    // leave. errorCaptured tells whether the TLS library's own error must be available as well.
    struct Case {
        const char* name;
        std::function<void(TTCPBlockSocket&)> setup;
        int32_t code;
        bool errorCaptured;
    };
    // Unusable credentials give 10022 and the refused protocol versions 10043. A cipher list that
    // the library rejects does not stop the switch-on: TLS is on afterwards and the code is 0.
    const std::vector<Case> cases = {
        {"defaults", [](TTCPBlockSocket&) {}, 0, false},
        {"client certificate and protected key with its pass phrase",
         [&](TTCPBlockSocket& s) {
             s.SSLCertificateFile = c.ClientCert;
             s.SSLPrivateKeyFile = c.ClientKey;
             s.SSLPassword = c.ClientPassword;
         },
         0, false},
        {"protected key, wrong pass phrase",
         [&](TTCPBlockSocket& s) {
             s.SSLPrivateKeyFile = c.ClientKey;
             s.SSLPassword = "wrong";
         },
         10022, true},
        {"protected key, no pass phrase", [&](TTCPBlockSocket& s) { s.SSLPrivateKeyFile = c.ClientKey; }, 10022, true},
        {"missing certificate file", [&](TTCPBlockSocket& s) { s.SSLCertificateFile = c.Dir + "/absent.pem"; }, 10022, true},
        {"CA file that holds no certificate", [&](TTCPBlockSocket& s) { s.SSLCertCAFile = garbage; }, 10022, true},
        {"cipher list the library rejects", [](TTCPBlockSocket& s) { s.SSLCiphers = "NO-SUCH-CIPHER"; }, 0, false},
        {"SSLv2", [](TTCPBlockSocket& s) { s.SSLType = LT_SSLv2; }, 10043, false},
        {"SSLv3", [](TTCPBlockSocket& s) { s.SSLType = LT_SSLv3; }, 10043, false},
        {"TLSv1", [](TTCPBlockSocket& s) { s.SSLType = LT_TLSv1; }, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TTCPBlockSocket sock;
        k.setup(sock);
        sock.SetTlsEnabled(true);
        EXPECT_EQ(sock.LastErrorCode(), k.code) << sock.TlsErrorText();
        // The switch is all or nothing: on success both the session and the context exist, and on
        // failure neither does, so no half-built state is left for a later connect.
        EXPECT_EQ(sock.TlsEnabled(), k.code == 0);
        EXPECT_EQ(sock.TlsSession != nullptr, k.code == 0);
        EXPECT_EQ(sock.TlsContext != nullptr, k.code == 0);
        if (k.code != 0) {
            EXPECT_EQ(sock.LastErrorText(), TBlockSocket::GetErrorDesc(k.code));
        }
        // Where errorCaptured is false nothing is claimed about the TLS error, not even that it is
        // empty.
        if (k.errorCaptured) {
            EXPECT_NE(sock.TlsErrorCode(), 0u);
            EXPECT_NE(sock.TlsErrorText(), "");
        }
    }
}

TEST(TlsSwitch, SwitchingTwiceAndTheInputBuffer) {
    TTCPBlockSocket sock;
    // Without a session the answer must differ from 0, which is OpenSSL's value for a verified
    // certificate.
    EXPECT_EQ(sock.TlsVerifyResult(), 1);  // no session
    sock.InputBuffer.assign("kept");
    sock.SetTlsEnabled(false);  // already off: nothing changes
    EXPECT_EQ(sock.LastErrorCode(), 0);
    EXPECT_EQ(sock.InputBuffer.str(), "kept");

    sock.SetTlsEnabled(true);  // switching drops what was not delivered
    ASSERT_EQ(sock.LastErrorCode(), 0);
    EXPECT_TRUE(sock.InputBuffer.empty());
    // The pointer is remembered to show below that a second switch-on keeps the very same session
    // instead of building a new one.
    TTlsSession* session = sock.TlsSession;
    sock.InputBuffer.assign("again");
    sock.SetTlsEnabled(true);  // already on: nothing changes
    EXPECT_EQ(sock.LastErrorCode(), 0);
    EXPECT_EQ(sock.TlsSession, session);
    EXPECT_EQ(sock.InputBuffer.str(), "again");

    // Switching off drops the buffered "again" too. Undelivered input is thus lost in either
    // direction, but only when the state really changes.
    sock.SetTlsEnabled(false);
    EXPECT_FALSE(sock.TlsEnabled());
    EXPECT_EQ(sock.TlsSession, nullptr);
    EXPECT_EQ(sock.TlsContext, nullptr);
    EXPECT_TRUE(sock.InputBuffer.empty());
}

TEST(TlsSwitch, PassPhraseAnswer) {
    struct Case {
        std::string password;
        int size;
        std::string expected;
    };
    // Size counts the terminating zero. "secret" fits in 7 bytes, is cut to "sec" in 4, and a size
    // of 1 leaves room for the zero alone, so the answer is an empty phrase of length 0.
    const std::vector<Case> cases = {
        {"secret", 64, "secret"}, {"secret", 7, "secret"}, {"secret", 4, "sec"}, {"", 16, ""}, {"x", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password + "/" + std::to_string(c.size));
        TTCPBlockSocket sock;
        sock.SSLPassword = c.password;
        // Four extra bytes filled with '#' follow the area the callback may use, so a write at
        // index Size or just after it would land inside the vector, where the check below can
        // look.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 4, '#');
        const int n = TTCPBlockSocket::TlsPasswordCallback(buffer.data(), c.size, 0, &sock);
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), c.expected);
        EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
        EXPECT_EQ(buffer[static_cast<size_t>(c.size)], '#');  // nothing written past Size
    }
    char buffer[8] = "xxxxxxx";
    // Without a socket there is no pass phrase to give: the callback answers length 0 and still
    // terminates the buffer.
    EXPECT_EQ(TTCPBlockSocket::TlsPasswordCallback(buffer, 8, 1, nullptr), 0);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(TlsSwitch, FailedConnectSwitchesTlsOffAndKeepsItsCode) {
    const uint16_t closed = test::FreeLoopbackPort();
    TTCPBlockSocket sock;
    sock.SetTlsEnabled(true);
    ASSERT_TRUE(sock.TlsEnabled());
    sock.ConnectTo("127.0.0.1", std::to_string(closed));
    // Switching TLS off after the failure must not replace the connect's own code with the result
    // of the clean-up.
    EXPECT_EQ(sock.LastErrorCode(), 10061);
    EXPECT_EQ(sock.LastErrorText(), "Connection refused");
    EXPECT_FALSE(sock.TlsEnabled());
    EXPECT_EQ(sock.TlsSession, nullptr);
}

// A connected client socket to a test peer, verification against the test CA.
std::unique_ptr<TTCPBlockSocket> ConnectToPeer(TTlsTestPeer& Peer, const std::string& Host = "127.0.0.1") {
    // Peer must have been started, since its port is needed. The result of the connect is not
    // checked here: callers look at LastErrorCode themselves, because some of them expect the
    // handshake to fail.
    auto sock = std::make_unique<TTCPBlockSocket>();
    sock->SSLCertCAFile = TestCerts().CaFile;
    sock->SetTlsEnabled(true);
    sock->ConnectTo(Host, Peer.PortText());
    return sock;
}

TEST(TlsPeer, NameSentInTheClientHello) {
    struct Case {
        std::string host;
        std::string sni;
    };
    for (const Case& c : std::vector<Case>{{"localhost", "localhost"}, {"127.0.0.1", ""}}) {
        SCOPED_TRACE(c.host);
        TTlsTestPeer peer;
        peer.Start([](SSL* s, int) {
            std::string got;
            test::ReadSessionToEnd(s, got);
        });
        auto sock = ConnectToPeer(peer, c.host);
        EXPECT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
        sock->CloseConnection();
        peer.Wait();
        EXPECT_TRUE(peer.HandshakeOk);
        EXPECT_EQ(peer.ServerName, c.sni);
    }
}

// A host name of hex digits is a name: it goes out as SNI and is checked as a name.
TEST(TlsPeer, ANameOfHexDigitsIsSentAndCheckedAsAName) {
    // Makes "cafe" resolve to the loopback address. It has to exist before the connects below.
    test::THostsStandIn hosts({{"cafe", "127.0.0.1"}});
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verified" : "unverified");
        TTlsTestPeer peer;
        peer.Start([](SSL* s, int) {
            std::string got;
            test::ReadSessionToEnd(s, got);
        });
        TTCPBlockSocket sock;
        sock.SSLCertCAFile = TestCerts().CaFile;
        // With checking off the mismatch is tolerated and the handshake completes, which shows
        // that the name is sent whether or not it is verified.
        sock.SSLverifyCert = verify;
        sock.SetTlsEnabled(true);
        sock.ConnectTo("cafe", peer.PortText());
        // The certificate names localhost only.
        EXPECT_EQ(sock.LastErrorCode(), verify ? 10013 : 0) << sock.TlsErrorText();
        // The reason shows that the name comparison failed, rather than the chain of trust or a
        // comparison with an address.
        EXPECT_EQ(sock.TlsFailureReason(), verify ? "hostname mismatch" : "");
        sock.CloseConnection();
        peer.Wait();
        EXPECT_EQ(peer.ServerName, "cafe");
    }
}

TEST(TcpSocketLifetime, DestroyingAConnectedSocketReportsOneClose) {
    test::TLoopbackPeer peer;
    peer.Accept().ReadToClose();
    peer.Start();
    // Declared outside the block because the handler counts during the socket's destruction, when
    // the block's own variables are going away.
    int closes = 0;
    {
        TTCPBlockSocket sock;
        sock.OnStatus = [&closes](TBlockSocket*, THookSocketReason Reason, const std::string&) {
            closes += Reason == SR_SocketClosed;
        };
        sock.ConnectTo(peer.Host(), peer.PortText());
        ASSERT_EQ(sock.LastErrorCode(), 0);
    }
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(peer.Wait());
}

TEST(TlsPeer, CloseSendsTheNotificationBeforeTheHalfClose) {
    TTlsTestPeer peer;
    std::string received;
    // Neither -1 nor -2 is an expected outcome, so a script that never got this far fails the
    // checks below.
    int endedWith = -1;
    ssize_t afterNotify = -2;
    peer.Start([&](SSL* s, int fd) {
        endedWith = test::ReadSessionToEnd(s, received);
        char b;
        afterNotify = ::recv(fd, &b, 1, 0);  // the half-close follows the notification
        SSL_shutdown(s);
    });
    auto sock = ConnectToPeer(peer);
    ASSERT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
    sock->SendText("last words");
    sock->CloseConnection();
    peer.Wait();
    EXPECT_EQ(received, "last words");
    // Zero return means the peer read a proper close notification. Had the TCP half-close come
    // first, the session would have ended with another error.
    EXPECT_EQ(endedWith, SSL_ERROR_ZERO_RETURN);
    // A recv of 0 is the end of the TCP stream, so no stray bytes came between the notification
    // and the half-close.
    EXPECT_EQ(afterNotify, 0);
    EXPECT_FALSE(sock->TlsEnabled());
    EXPECT_EQ(sock->SocketHandle, -1);
}

TEST(TlsPeer, BypassSendsAndReceivesInTheClear) {
    TTlsTestPeer peer;
    std::string plain;
    peer.Start([&](SSL* s, int fd) {
        SSL_write(s, "over tls\r\n", 10);  // read by the client before it bypasses
        char buf[64];
        // TCP may split the line, so the script collects until the newline instead of relying on
        // one recv.
        while (plain.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            plain.append(buf, static_cast<size_t>(n));
        }
        ::send(fd, "clear back\r\n", 12, MSG_NOSIGNAL);
    });
    auto sock = ConnectToPeer(peer);
    ASSERT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
    // The TLS data has to be read before the bypass: afterwards the socket reads raw bytes and
    // would take an encrypted record for clear text.
    EXPECT_EQ(sock->ReadLine(5000), "over tls");
    sock->SSLBypass = true;
    sock->SendText("clear text\n");
    EXPECT_EQ(sock->ReadLine(5000), "clear back");
    peer.Wait();
    EXPECT_EQ(plain, "clear text\n");
    // The bypass goes around the session without ending it.
    EXPECT_TRUE(sock->TlsEnabled());
}

TEST(TlsPeer, ProxyExchangeRunsInTheClear) {
    TTlsTestPeer peer;
    std::string plain;
    peer.Start(
        [&](SSL*, int fd) {
            char buf[64];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) plain.assign(buf, static_cast<size_t>(n));
        },
        false);
    // The peer was started with false and makes no handshake, so its script sees the raw bytes of
    // the connection.
    TTCPBlockSocket sock;
    sock.SetTlsEnabled(true);
    sock.InProxyExchange = true;
    // The qualified call runs the base class's connect, which makes no handshake. InProxyExchange
    // then keeps the send in the clear although TLS is switched on.
    sock.TBlockSocket::ConnectTo("127.0.0.1", peer.PortText());
    ASSERT_EQ(sock.LastErrorCode(), 0);
    sock.SendText("CONNECT x:443 HTTP/1.0\r\n");
    peer.Wait();
    EXPECT_EQ(plain, "CONNECT x:443 HTTP/1.0\r\n");
}

TEST(TlsPeer, StopFlagEndsATransferWithoutTouchingTheSession) {
    TTlsTestPeer peer;
    std::string received;
    peer.Start([&](SSL* s, int) {
        SSL_write(s, "ping\r\n", 6);
        test::ReadSessionToEnd(s, received);
    });
    auto sock = ConnectToPeer(peer);
    ASSERT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
    char buf[16];
    // The flag works once: the transfer that meets it returns 0 with 10053 and clears it, so it is
    // set again before the send.
    sock->StopFlag = true;
    EXPECT_EQ(sock->ReceiveBytes(buf, sizeof buf), 0);
    EXPECT_EQ(sock->LastErrorCode(), 10053);
    EXPECT_FALSE(sock->StopFlag);
    sock->StopFlag = true;
    EXPECT_EQ(sock->SendBytes("lost", 4), 0);
    EXPECT_EQ(sock->LastErrorCode(), 10053);
    // The stopped receive took nothing from the session, so the peer's line is still there to
    // read.
    EXPECT_EQ(sock->ReadLine(5000), "ping");  // the session goes on
    sock->SendText("pong");
    EXPECT_EQ(sock->LastErrorCode(), 0);
    sock->CloseConnection();
    peer.Wait();
    // "lost" must be missing here, since the stopped send wrote none of it.
    EXPECT_EQ(received, "pong");
}

TEST(TlsPeer, SendsGoOutInPiecesAndAPieceSizeOfZeroIsRefused) {
    TTlsTestPeer peer;
    std::string received;
    peer.Start([&](SSL* s, int) { test::ReadSessionToEnd(s, received); });
    auto sock = ConnectToPeer(peer);
    ASSERT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
    std::vector<std::string> written;
    sock->OnStatus = [&](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
        if (Reason == SR_BytesWritten) written.push_back(Value);
    };
    sock->SendMaxChunk = 4;
    sock->SendText("0123456789");
    EXPECT_EQ(sock->LastErrorCode(), 0);
    // Ten bytes at no more than 4 a piece go out as 4, 4 and 2, and each piece is reported with
    // its count as text.
    EXPECT_EQ(written, (std::vector<std::string>{"4", "4", "2"}));
    // Pieces of zero bytes would never get through the data, so the send is refused before
    // anything is written.
    sock->SendMaxChunk = 0;
    EXPECT_EQ(sock->SendBytes("lost", 4), 0);
    EXPECT_EQ(sock->LastErrorCode(), 10022);
    EXPECT_EQ(sock->LastErrorText(), "Invalid argument");
    sock->SendMaxChunk = 65535;
    // The handler refers to written, which is declared after sock and so is destroyed before it.
    // Dropping the handler keeps later reports away from the dead vector.
    sock->OnStatus = nullptr;
    sock->CloseConnection();
    peer.Wait();
    EXPECT_EQ(received, "0123456789");
}

TEST(TlsPeer, PeerClosingTheSession) {
    TTlsTestPeer peer;
    peer.Start([&](SSL* s, int fd) {
        SSL_write(s, "bye", 3);
        SSL_shutdown(s);
        ::shutdown(fd, SHUT_RDWR);
    });
    auto sock = ConnectToPeer(peer);
    ASSERT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
    // Waiting here means that the data, the notification and the TCP shutdown have all been sent
    // before the first read.
    peer.Wait();
    char buf[16];
    EXPECT_EQ(sock->ReceiveBytes(buf, sizeof buf), 3);
    EXPECT_EQ(sock->ReceiveBytes(buf, sizeof buf), 0);  // the close notification: the end
    EXPECT_EQ(sock->LastErrorCode(), 10054);
    // The peer's close ends the stream but does not switch TLS off; the session is still in place
    // for the writes below.
    EXPECT_TRUE(sock->TlsEnabled());
    // Writing on after the peer's close notification: once the peer's reset is back, the
    // write is answered "zero return" and the send ends with 10054 instead of offering the
    // piece again.
    int32_t code = 0;
    // The first writes may succeed because the reset needs time to come back. Twenty tries with 20
    // ms between them allow it about 400 ms.
    for (int i = 0; i < 20 && code == 0; ++i) {
        sock->SendBytes("more", 4);
        code = sock->LastErrorCode();
        if (code == 0) usleep(20000);
    }
    EXPECT_EQ(code, 10054);
    EXPECT_EQ(sock->LastErrorText(), "Connection reset by peer");
}

// A close notification ends the stream even while the peer keeps the TCP connection open:
// the reads end at once, as at a TCP close, instead of waiting for their time-out.
TEST(TlsPeer, CloseNotificationEndsTheStreamWhileTcpStaysOpen) {
    TTlsTestPeer peer;
    std::atomic<bool> clientClosedFirst{false};
    peer.Start([&](SSL* s, int fd) {
        // 23 is the exact length: 15 for the status line, 4 for the two line ends and 4 for
        // "body".
        SSL_write(s, "HTTP/1.0 200 OK\r\n\r\nbody", 23);
        SSL_shutdown(s);
        char buf[64];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        }  // until the client closes (or the peer's own bounded wait of a few seconds ends)
        // A recv of 0 means the client closed; a negative value means the script's own wait ran
        // out first.
        clientClosedFirst = n == 0;
    });
    auto sock = ConnectToPeer(peer);
    ASSERT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
    std::string got;
    for (int i = 0; i < 100; ++i) {
        // The time-out is much longer than the peer's wait of a few seconds. A client that ignored
        // the notification would sit here until the peer gave up, and clientClosedFirst would stay
        // false.
        got += sock->ReadAvailable(20000);
        if (sock->LastErrorCode() != 0) break;
    }
    EXPECT_EQ(got, "HTTP/1.0 200 OK\r\n\r\nbody");
    EXPECT_EQ(sock->LastErrorCode(), 10054);
    EXPECT_EQ(sock->ReadAvailable(20000), "");
    EXPECT_EQ(sock->LastErrorCode(), 10054) << "a later read ends at once too";
    sock->CloseConnection();
    peer.Wait();
    EXPECT_TRUE(clientClosedFirst) << "the reads waited for the peer's TCP close";
}

TEST(TlsPeer, HostilePeersEndWithErrors) {
    // handshake tells the peer whether to complete TLS before running the script. failsAtConnect
    // tells whether the trouble must show in ConnectTo or only in the first read afterwards.
    struct Case {
        const char* name;
        bool handshake;
        std::function<void(SSL*, int)> script;
        bool failsAtConnect;
    };
    const std::vector<Case> cases = {
        {"plain text in answer to the client hello", false,
         [](SSL*, int fd) {
             char buf[512];
             ::recv(fd, buf, sizeof buf, 0);
             ::send(fd, "HTTP/1.0 400 Bad Request\r\n\r\n", 28, MSG_NOSIGNAL);
         },
         true},
        {"close during the handshake", false,
         [](SSL*, int fd) {
             char buf[512];
             ::recv(fd, buf, sizeof buf, 0);
         },
         true},
        {"garbage after the handshake", true,
         [](SSL*, int fd) {
             const std::string junk(600, '\x17');
             ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
             // Holds the connection open for 100 ms after the junk is sent, before the script
             // ends.
             usleep(100000);
         },
         false},
        {"reset after the handshake", true,
         [](SSL*, int fd) {
             // Lingering switched on with a time of 0 makes the later close of the handle send a
             // reset instead of an orderly end.
             linger l{1, 0};
             ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTlsTestPeer peer;
        peer.Start(c.script, c.handshake);
        auto sock = ConnectToPeer(peer);
        if (c.failsAtConnect) {
            // A peer that breaks off the handshake gives 10091, unlike the 10013 of a certificate
            // that was refused.
            EXPECT_EQ(sock->LastErrorCode(), 10091);
            EXPECT_FALSE(sock->TlsEnabled());
            peer.Wait();
            continue;
        }
        ASSERT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
        // The script has ended by then, so the junk or the reset is already under way when the
        // client reads.
        peer.Wait();
        const std::string got = sock->ReadAvailable(3000);
        // Bytes that do not form a valid record must never reach the caller as data. Which error
        // is reported is left open; it only has to be one.
        EXPECT_EQ(got, "");
        EXPECT_NE(sock->LastErrorCode(), 0);
    }
}

TEST(TlsPeer, RepeatedWantReadOnANonBlockingHandleIsBounded) {
    TTlsTestPeer peer;
    std::atomic<bool> done{false};
    peer.Start([&](SSL*, int) {
        // The peer stays silent for at most 300 times 10 ms, about 3 seconds, or until the test
        // sets done.
        for (int i = 0; i < 300 && !done; ++i) usleep(10000);  // silent
    });
    auto sock = ConnectToPeer(peer);
    ASSERT_EQ(sock->LastErrorCode(), 0) << sock->TlsErrorText();
    // On a non-blocking handle the library answers "want read" at once instead of waiting, so a
    // receive that simply retried would spin for as long as the peer is silent.
    const int flags = ::fcntl(sock->SocketHandle, F_GETFL);
    ::fcntl(sock->SocketHandle, F_SETFL, flags | O_NONBLOCK);
    char buf[16];
    EXPECT_LT(sock->ReceiveBytes(buf, sizeof buf), 1);
    EXPECT_EQ(sock->LastErrorCode(), 10091);
    // Must come before Wait, which would otherwise last for the rest of the script's 3 seconds.
    done = true;
    peer.Wait();
}

}  // namespace
}  // namespace hopcheck
