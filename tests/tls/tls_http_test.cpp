// SPDX-License-Identifier: MIT
// https end to end: the HTTP client, the redirect-following fetch and the command-line twin
// against nginx serving the test certificates on loopback.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "app/core/FetchWrap1.h"
#include "app/hops/hoprecorder.h"
#include "app/settings/runsettings.h"
#include "http/httpclient.h"
#include "tests/support/loopback_peer.h"
#include "tests/tls/tls_support.h"
#include "util/ticks.h"

namespace hopcheck {
namespace {

using test::TestCerts;

const char kIndex[] = "hello over https\n";

class TlsHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(TestCerts().Error, "");
        nginx_ = test::MakeTlsNginx().release();
        nginx_->WriteFile("index.html", kIndex);
        started_ = nginx_->Start();
    }
    static void TearDownTestSuite() {
        delete nginx_;
        nginx_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << nginx_->Error(); }

    static std::string Url(const std::string& Scheme, const std::string& Host, int Port, const std::string& Path = "/index.html") {
        return Scheme + "://" + Host + ":" + std::to_string(nginx_->Port(Port)) + Path;
    }

    static test::TNginxServer* nginx_;
    static bool started_;
};
test::TNginxServer* TlsHttp::nginx_ = nullptr;
bool TlsHttp::started_ = false;

TEST_F(TlsHttp, HttpsExchangeChecksTheServer) {
    struct Case {
        const char* name;
        std::string url;
        bool caFile;
        bool verify;
        bool ok;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"test CA", Url("https", "localhost", 0), true, true, true, 0},
        {"test CA, by address", Url("https", "127.0.0.1", 0), true, true, true, 0},
        {"test CA, IPv6 address", Url("https", "[::1]", 0), true, true, true, 0},
        {"system store only", Url("https", "localhost", 0), false, true, false, 10013},
        {"certificate of another name", Url("https", "localhost", 1), true, true, false, 10013},
        {"unchecked", Url("https", "localhost", 1), false, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THTTPSend http;
        if (c.caFile) http.Sock().SSLCertCAFile = TestCerts().CaFile;
        http.Sock().SSLverifyCert = c.verify;
        EXPECT_EQ(http.PerformRequest("GET", c.url), c.ok);
        EXPECT_EQ(http.Sock().LastErrorCode(), c.code) << http.Sock().LastErrorText();
        if (c.ok) {
            EXPECT_EQ(http.ResultCode(), 200);
            EXPECT_EQ(http.Document().Text(), kIndex);
        }
    }
}

TEST_F(TlsHttp, HttpsReusesTheConnectionWithKeepAlive) {
    THTTPSend http;
    http.Protocol = "1.1";
    http.Sock().SSLCertCAFile = TestCerts().CaFile;
    int connects = 0;
    http.Sock().OnStatus = [&](TBlockSocket*, THookSocketReason Reason, const std::string&) { connects += Reason == SR_Connected; };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        http.ResetRequest();  // the last answer's head and body are not the next request's
        ASSERT_TRUE(http.PerformRequest("GET", Url("https", "localhost", 0))) << http.Sock().LastErrorText();
        EXPECT_EQ(http.ResultCode(), 200);
        EXPECT_EQ(http.Document().Text(), kIndex);
        EXPECT_TRUE(http.Sock().TlsEnabled());
    }
    EXPECT_EQ(connects, 1);  // one connection, one handshake
}

TEST_F(TlsHttp, RedirectFromHttpToHttps) {
    const std::string ca = TestCerts().CaFile;
    TFetchOptions trusting;
    trusting.SetupClient = [ca](THTTPSend& Client) { Client.Sock().SSLCertCAFile = ca; };
    TFetchInfo info;
    FetchWithRedirects(Url("http", "127.0.0.1", 2), false, info, trusting);
    EXPECT_EQ(info.Outcome, FR_Ok) << FailureLine(info.Error);
    EXPECT_EQ(info.ResultCode, 200);
    EXPECT_EQ(info.FinalUrl, Url("https", "localhost", 0));
    EXPECT_EQ(info.Body.Text(), kIndex);

    // Redirected to a server whose certificate names another host: refused. The refused
    // handshake's hop still names the peer it was made with.
    THopRecorder recorder;
    trusting.Observers.push_back(&recorder);
    FetchWithRedirects(Url("http", "127.0.0.1", 4), false, info, trusting);
    EXPECT_EQ(info.Outcome, FR_NetworkError);
    EXPECT_EQ(info.Error.Code, 10013);
    EXPECT_EQ(info.Error.Text, "Permission denied");
    EXPECT_FALSE(info.Error.Reason.empty());
    ASSERT_EQ(recorder.Hops().size(), 2u);
    const THopRecord& refused = recorder.Hops()[1];
    EXPECT_EQ(refused.Error.Code, 10013);
    EXPECT_EQ(refused.RemoteAddress, "127.0.0.1");
    EXPECT_GT(refused.RemotePort, 0);
    EXPECT_FALSE(refused.RequestSent);
    // The first hop, a plain redirect, kept its own peer.
    EXPECT_EQ(recorder.Hops()[0].RemotePort, nginx_->Port(4));
}

// Runs the command-line twin; answers its exit status and fills Out with its output.
int RunCli(const std::string& Args, std::string& Out) {
    const std::string cmd = std::string("'") + HOPCHECK_CLI_PATH + "' " + Args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    Out.clear();
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) Out.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TlsHttp, CommandLineTwin) {
    const std::string ca = "--cacert '" + TestCerts().CaFile + "' ";
    struct Case {
        const char* name;
        std::string args;
        int exit;
        std::string shows;
    };
    const std::vector<Case> cases = {
        {"https with the test CA", ca + "headers1 " + Url("https", "localhost", 0), FR_Ok, "HTTP/1.1 200 OK"},
        {"http redirected to https", ca + "headers1 " + Url("http", "127.0.0.1", 2),
         FR_Ok, "Ultimate URL: " + Url("https", "localhost", 0)},
        {"http redirected to https, one client", ca + "headers2 " + Url("http", "127.0.0.1", 2), FR_Ok,
         "HTTP/1.1 200 OK"},
        {"document over https", ca + "html " + Url("https", "localhost", 0), FR_Ok, kIndex},
        {"https without the CA", "headers2 " + Url("https", "localhost", 0), FR_NetworkError, "10013"},
        {"https to another name, unchecked", "-k headers1 " + Url("https", "localhost", 1), FR_Ok, "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(RunCli(c.args, out), c.exit) << out;
        EXPECT_NE(out.find(c.shows), std::string::npos) << out;
    }
}

// Reads one request head from Session into Request, sends Answer and ends the session.
void AnswerOnce(SSL* Session, const std::string& Answer, std::string& Request) {
    char buf[4096];
    while (Request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(Session, buf, sizeof buf);
        if (n <= 0) return;
        Request.append(buf, static_cast<size_t>(n));
    }
    SSL_write(Session, Answer.data(), static_cast<int>(Answer.size()));
    SSL_shutdown(Session);
}

std::string CookieLineOf(const std::string& Request) {
    const size_t at = Request.find("\r\nCookie: ");
    return at == std::string::npos ? std::string() : TextBefore(Request.substr(at + 10), "\r\n");
}

// A cookie set with the Secure attribute over https keeps it: it goes back over https to the
// same host, never over plain http.
TEST(TlsCookies, SecureCookiesGoOnlyOverHttps) {
    THTTPSend http;
    http.Timeout = 3000;
    http.Sock().SSLCertCAFile = TestCerts().CaFile;
    std::string first, third;
    {
        test::TTlsTestPeer peer;
        peer.Start([&first](SSL* S, int) {
            AnswerOnce(S, "HTTP/1.0 200 OK\r\nSet-Cookie: s=1; Path=/; Secure\r\nSet-Cookie: p=2\r\nContent-Length: 0\r\n\r\n", first);
        });
        ASSERT_TRUE(http.PerformRequest("GET", "https://127.0.0.1:" + peer.PortText() + "/")) << http.Sock().LastErrorText();
        peer.Wait();
    }
    ASSERT_EQ(http.Cookies().Count(), 2);
    EXPECT_EQ(http.Cookies().Text(), "s=1\r\np=2\r\n");
    EXPECT_EQ(http.Cookies().Tag(0), SecureCookieTag("127.0.0.1"));
    EXPECT_EQ(http.Cookies().Tag(1), "127.0.0.1");

    test::TLoopbackPeer plain;
    plain.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    plain.Start();
    http.ResetRequest();
    ASSERT_TRUE(http.PerformRequest("GET", "http://127.0.0.1:" + plain.PortText() + "/"));
    ASSERT_TRUE(plain.Wait());
    EXPECT_EQ(CookieLineOf(plain.Received()), "p=2");

    test::TTlsTestPeer again;
    again.Start([&third](SSL* S, int) { AnswerOnce(S, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", third); });
    http.ResetRequest();
    ASSERT_TRUE(http.PerformRequest("GET", "https://127.0.0.1:" + again.PortText() + "/")) << http.Sock().LastErrorText();
    again.Wait();
    EXPECT_EQ(CookieLineOf(third), "s=1; p=2");
}

// A redirect from https to http on the same host drops the user's Authorization and Cookie:
// their scheme and port are no longer the typed URL's.
TEST(TlsCredentials, StayBehindOnARedirectToPlainHttp) {
    test::TLoopbackPeer plain;
    plain.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    plain.Start();
    std::string first;
    test::TTlsTestPeer secure;
    const std::string redirect =
        "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + plain.PortText() + "/\r\nContent-Length: 0\r\n\r\n";
    secure.Start([&first, redirect](SSL* S, int) { AnswerOnce(S, redirect, first); });
    auto settings = std::make_shared<TRunSettings>();
    settings->CaFile = TestCerts().CaFile;
    for (const char* text : {"Authorization: Bearer s3cret", "Cookie: session=s3cret"}) {
        THeaderEdit edit;
        std::string why;
        ASSERT_TRUE(ParseHeaderEdit(text, edit, why)) << why;
        settings->Request.Headers.push_back(edit);
    }
    const std::string typed = "https://127.0.0.1:" + secure.PortText() + "/";
    TFetchInfo info;
    FetchWithRedirects(typed, false, info, FetchOptionsFor(settings, typed));
    secure.Wait();
    ASSERT_TRUE(plain.Wait());
    EXPECT_EQ(info.ResultCode, 200);
    EXPECT_NE(first.find("\r\nAuthorization: Bearer s3cret\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\r\nCookie: session=s3cret\r\n"), std::string::npos) << first;
    EXPECT_EQ(plain.Received().find("s3cret"), std::string::npos) << plain.Received();
}

// A deadline ends a body that a TLS server trickles a record at a time, and one that a
// server sends as a record cut short, whose rest the library waits for on the handle itself.
TEST(TlsDeadline, EndsATrickledBody) {
    for (const bool cutRecord : {false, true}) {
        SCOPED_TRACE(cutRecord ? "a record cut short" : "a record at a time");
        test::TTlsTestPeer peer;
        peer.Start([cutRecord](SSL* S, int Handle) {
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(S, buf, sizeof buf);
                if (n <= 0) return;
                request.append(buf, static_cast<size_t>(n));
            }
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
            SSL_write(S, head.data(), static_cast<int>(head.size()));
            if (cutRecord) {
                // The next record's first bytes on the wire, and then nothing.
                static const char kRecordStart[] = {0x17, 0x03, 0x03, 0x00, 0x40, 0x01};
                ::send(Handle, kRecordStart, sizeof kRecordStart, MSG_NOSIGNAL);
                ::usleep(1500 * 1000);
                return;
            }
            for (int i = 0; i < 30; ++i) {
                if (SSL_write(S, "x", 1) <= 0) return;
                ::usleep(50 * 1000);
            }
        });
        THTTPSend http;
        http.Timeout = 5000;
        http.Sock().SSLCertCAFile = TestCerts().CaFile;
        http.Sock().Deadline = TDeadline::After(500);
        const uint32_t started = TickNow();
        EXPECT_FALSE(http.PerformRequest("GET", "https://127.0.0.1:" + peer.PortText() + "/"));
        EXPECT_LT(TickSpan(started, TickNow()), 1300u);
        EXPECT_EQ(http.Sock().LastErrorCode(), 10060);
        EXPECT_EQ(http.FailureReason(), "maximum time reached");
        http.Sock().CloseConnection();
        peer.Wait();
    }
}

TEST(TlsSilentServer, HandshakeWithASilentServerEndsWithinTheTimeout) {
    // The server accepts and reads the client's hello, then never answers: the exchange
    // fails after the client's Timeout instead of waiting for ever.
    test::TLoopbackPeer peer;
    peer.StepTimeoutMs = 8000;
    peer.Accept().ReadToClose().Close();  // gives up after 8 s of silence
    peer.Start();
    THTTPSend client;
    client.Timeout = 300;
    client.Sock().SSLverifyCert = false;
    const uint32_t started = TickNow();
    EXPECT_FALSE(client.PerformRequest("GET", "https://127.0.0.1:" + peer.PortText() + "/"));
    const uint32_t took = TickSpan(started, TickNow());
    EXPECT_EQ(client.Sock().LastErrorCode(), 10091);
    EXPECT_FALSE(client.Sock().TlsEnabled());
    EXPECT_LT(took, 6000u);  // far below the peer's own patience: the client gave up first
    client.Sock().CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

}  // namespace
}  // namespace hopcheck
