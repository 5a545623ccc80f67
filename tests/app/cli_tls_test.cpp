// SPDX-License-Identifier: MIT
// The command-line twin over https: nginx on loopback with a certificate from a CA that the
// test makes with openssl, checked with --cacert, refused without it, and unchecked with -k.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/cli_run.h"
#include "tests/app/test_certificates.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

using test::StartWithCertificates;
using test::MaskDates;
using test::RunCli;
using test::TNginxServer;
using test::TRun;

class CliTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // PORT0: https; PORT1: http answering 301 to the https port.
        server_ = std::make_unique<TNginxServer>(R"(
  server {
    listen 127.0.0.1:@PORT0@ ssl;
    server_tokens off;
    ssl_certificate @DIR@/srv.pem;
    ssl_certificate_key @DIR@/srv.key;
    location = /target { default_type text/plain; return 200 "secure body\n"; }
  }
  server {
    listen 127.0.0.1:@PORT1@;
    server_tokens off;
    location = /plain { return 301 https://127.0.0.1:@PORT0@/target; }
  }
  server {
    listen 127.0.0.1:@PORT2@ ssl;
    ssl_certificate @DIR@/expired.pem;
    ssl_certificate_key @DIR@/expired.key;
    location / { return 200 "expired\n"; }
  }
  server {
    listen 127.0.0.1:@PORT3@ ssl;
    ssl_certificate @DIR@/other.pem;
    ssl_certificate_key @DIR@/other.key;
    location / { return 200 "other\n"; }
  }
  server {
    listen 127.0.0.1:@PORT4@ ssl;
    ssl_certificate @DIR@/self.pem;
    ssl_certificate_key @DIR@/self.key;
    location / { return 200 "self\n"; }
  }
)",
                                                 5);
        ready_ = StartWithCertificates(*server_, error_);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(ready_) << error_; }

    static std::string Https(const std::string& Path) {
        return "https://127.0.0.1:" + std::to_string(server_->Port(0)) + Path;
    }
    static std::string Http(const std::string& Path) {
        return "http://127.0.0.1:" + std::to_string(server_->Port(1)) + Path;
    }
    static std::string CaFile() { return server_->Dir() + "/ca.pem"; }

    static std::unique_ptr<TNginxServer> server_;
    static bool ready_;
    static std::string error_;
};

std::unique_ptr<TNginxServer> CliTlsTest::server_;
bool CliTlsTest::ready_ = false;
std::string CliTlsTest::error_;

const std::string kSep = std::string(37, '-') + "\n";
const std::string kSecureHead =
    "HTTP/1.1 200 OK\nServer: nginx\nDate: *\nContent-Type: text/plain\nContent-Length: 12\nConnection: close\n\n";

TEST_F(CliTlsTest, CheckedWithTheCaUncheckedWithInsecure) {
    struct TCase {
        const char* name;
        std::vector<std::string> options;
        std::string url;
    };
    const TCase cases[] = {
        {"--cacert", {"--cacert", CaFile()}, Https("/target")},
        {"-k", {"-k"}, Https("/target")},
        {"--insecure", {"--insecure"}, Https("/target")},
        {"http redirected to https", {"--cacert", CaFile()}, Http("/plain")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"headers1", c.url});
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(MaskDates(run.out), kSep + "Headers \n" + kSecureHead + "\nUltimate URL: " + Https("/target") +
                                          "\n(Original URL: " + c.url + ")\n" + kSep);
        EXPECT_EQ(run.err, "");
    }
    const TRun html = RunCli({"--cacert", CaFile(), "html", Https("/target")});
    EXPECT_EQ(html.status, 0);
    EXPECT_EQ(html.out, kSep + "secure body\n\n" + kSep);
}

TEST_F(CliTlsTest, AnUnknownCaIsRefused) {
    for (const char* command : {"headers1", "headers2", "html"}) {
        SCOPED_TRACE(command);
        const TRun run = RunCli({command, Https("/target")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error 10013: Permission denied (unable to get local issuer certificate)\n");
    }
}

// Each refused certificate keeps the number and text and says why, in the library's words.
TEST_F(CliTlsTest, ARefusalSaysWhy) {
    const auto at = [](int Index, const std::string& Host) {
        return "https://" + Host + ":" + std::to_string(server_->Port(Index)) + "/";
    };
    const std::pair<std::string, std::string> cases[] = {
        {at(2, "127.0.0.1"), "certificate has expired"},
        {at(3, "localhost"), "hostname mismatch"},
        {at(3, "127.0.0.1"), "IP address mismatch"},
        {at(4, "localhost"), "self-signed certificate"},
        {at(0, "localhost"), ""},
    };
    for (const auto& [url, reason] : cases) {
        SCOPED_TRACE(url);
        for (const char* command : {"headers1", "headers2"}) {
            const TRun run = RunCli({"--cacert", CaFile(), command, url});
            EXPECT_EQ(run.status, reason.empty() ? 0 : 1);
            EXPECT_EQ(run.err, reason.empty() ? "" : "error 10013: Permission denied (" + reason + ")\n");
        }
    }
    // A plain-text server on the TLS port: the handshake fails with the library's reason.
    const TRun plain = RunCli({"headers1", "https://127.0.0.1:" + std::to_string(server_->Port(1)) + "/"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err.rfind("error 10091: ", 0), 0u) << plain.err;
    EXPECT_NE(plain.err.find(" ("), std::string::npos) << plain.err;
}

// The JSON document and the trace of a refused certificate say what standard error says, and
// the refused hop names the peer its handshake was made with.
TEST_F(CliTlsTest, TheJsonAndTheTraceOfARefusalCarryItsReason) {
    const std::string url = "https://127.0.0.1:" + std::to_string(server_->Port(2)) + "/";
    const TRun json = RunCli({"--cacert", CaFile(), "--format", "json", "headers1", url});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "error 10013: Permission denied (certificate has expired)\n");
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["hops"].size(), 1u);
    const nlohmann::json& hop = doc["hops"][0];
    EXPECT_EQ(hop["error"]["code"], 10013);
    EXPECT_EQ(hop["error"]["text"], "Permission denied (certificate has expired)");
    ASSERT_TRUE(hop["remote"].is_object()) << hop.dump();
    EXPECT_EQ(hop["remote"]["address"], "127.0.0.1");
    EXPECT_EQ(hop["remote"]["port"], server_->Port(2));

    const TRun trace = RunCli({"--cacert", CaFile(), "-v", "headers1", url});
    EXPECT_NE(trace.err.find("Error 10013: Permission denied (certificate has expired)"), std::string::npos)
        << trace.err;
}

// A CA file that cannot be read ends the run before anything is sent, with its own status,
// whatever the command and the URL's scheme.
TEST(CliCaFile, AnUnreadableCaFileEndsWith77BeforeAnythingIsSent) {
    test::TLoopbackPeer peer;
    peer.StepTimeoutMs = 300;
    peer.Accept().ReadToClose();
    peer.Start();
    const std::string url = "http://127.0.0.1:" + peer.PortText() + "/";
    const struct {
        std::string file;
        const char* why;
    } files[] = {{"/nonexistent/ca.pem", "No such file or directory"}, {"/", "Is a directory"}};
    for (const auto& f : files) {
        for (const std::vector<std::string>& words :
             std::vector<std::vector<std::string>>{{"headers1", url}, {"html", "https://127.0.0.1:" + peer.PortText() + "/"},
                                                   {"check", "/dev/null"}}) {
            SCOPED_TRACE(f.file + " " + words.front());
            std::vector<std::string> args = {"--cacert", f.file};
            args.insert(args.end(), words.begin(), words.end());
            const TRun run = RunCli(args);
            EXPECT_EQ(run.status, 77);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "hopcheck-cli: cannot read the CA file " + f.file + ": " + f.why + "\n");
        }
    }
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Connections(), 0);
}

// --resolve and --connect-to change where the connection goes, never the name the server's
// certificate is checked against: other.test is the certificate's name and nobody's host.
TEST_F(CliTlsTest, ResolveAndConnectToKeepTheUrlsNameForTheCertificate) {
    const std::string other = std::to_string(server_->Port(3));
    const std::string url = "https://other.test:" + other + "/";
    const TRun resolved = RunCli({"--cacert", CaFile(), "--resolve", "other.test:" + other + ":127.0.0.1", "html", url});
    EXPECT_EQ(resolved.status, 0) << resolved.err;
    EXPECT_EQ(resolved.out, kSep + "other\n\n" + kSep);
    // Sent to the server whose certificate names localhost: refused for other.test.
    const TRun moved = RunCli({"--cacert", CaFile(), "--connect-to",
                               "other.test:" + other + ":localhost:" + std::to_string(server_->Port(0)), "html", url});
    EXPECT_EQ(moved.status, 1);
    EXPECT_EQ(moved.err, "error 10013: Permission denied (hostname mismatch)\n");
}

}  // namespace
}  // namespace hopcheck
