// SPDX-License-Identifier: MIT
// The user's own credentials and Host line along a redirect chain, in the twin and in check:
// a custom Authorization or Cookie only while scheme, host and port are the typed URL's, a
// custom Host only on the typed URL's host. Scripted loopback peers record every request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/cli_run.h"
#include "tests/app/http_script.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::RunCli;
using test::TLoopbackPeer;
using test::TRun;

const std::vector<std::string> kUserOptions = {"-H", "Authorization: Bearer s3cret", "-H", "Cookie: session=s3cret",
                                               "-H", "Host: custom.test"};

// The header lines of a recorded request whose name is one of Authorization, Cookie, Host.
std::vector<std::string> CredentialLines(const std::string& Request) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = Request.find("\r\n", at)) != std::string::npos && end > at; at = end + 2) {
        const std::string line = Request.substr(at, end - at);
        for (const char* name : {"Authorization:", "Cookie:", "Host:"})
            if (line.compare(0, std::char_traits<char>::length(name), name) == 0) out.push_back(line);
    }
    return out;
}

struct TScopeCase {
    const char* Name;
    bool OtherHost;  // the typed URL's 302 points to [::1] (else 127.0.0.1), the second peer's port
    std::vector<std::string> Expected;  // the second request's lines, "@P@" for its port
};

const std::vector<TScopeCase>& ScopeCases() {
    static const std::vector<TScopeCase> cases = {
        // Another port on the same host: no credentials, the custom Host still (same host).
        {"same host, other port", false, {"Host: custom.test"}},
        // Another host: neither the credentials nor the custom Host.
        {"other host", true, {"Host: [::1]:@P@"}},
    };
    return cases;
}

// The typed URL's peer answers 302 to the other peer; both record what they get.
void ServeChain(TLoopbackPeer& First, TLoopbackPeer& Second) {
    const std::string host = Second.Host() == "::1" ? "[::1]" : Second.Host();
    test::ServeAnswers(First, {test::Answer("302 Found", {"Location: http://" + host + ":" + Second.PortText() + "/next"}, "")});
    test::ServeAnswers(Second, {test::Answer("200 OK", {}, "end")});
}

TEST(CliCredentials, TheTwinSendsThemOnlyToTheTypedOrigin) {
    for (const TScopeCase& c : ScopeCases()) {
        SCOPED_TRACE(c.Name);
        TLoopbackPeer first, second(c.OtherHost);
        ServeChain(first, second);
        std::vector<std::string> args = kUserOptions;
        args.insert(args.end(), {"headers2", "http://127.0.0.1:" + first.PortText() + "/"});
        const TRun run = RunCli(args);
        EXPECT_EQ(0, run.status) << run.err;
        ASSERT_TRUE(first.Wait(5000));
        ASSERT_TRUE(second.Wait(5000));
        // The typed URL gets all three.
        EXPECT_EQ((std::vector<std::string>{"Host: custom.test", "Authorization: Bearer s3cret", "Cookie: session=s3cret"}),
                  CredentialLines(first.Received()));
        std::vector<std::string> expected;
        for (const std::string& line : c.Expected) expected.push_back(test::WithPort(line, second.PortText()));
        EXPECT_EQ(expected, CredentialLines(second.Received()));
        EXPECT_EQ(std::string::npos, second.Received().find("s3cret"));
    }
}

TEST(CliCredentials, CheckSendsThemOnlyToTheTypedOrigin) {
    TLoopbackPeer first, second;
    ServeChain(first, second);
    const std::string list = "/tmp/hopcheck-credentials-" + std::to_string(first.Port()) + ".txt";
    {
        FILE* f = std::fopen(list.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(("http://127.0.0.1:" + first.PortText() + "/\n").c_str(), f);
        std::fclose(f);
    }
    std::vector<std::string> args = kUserOptions;
    args.insert(args.end(), {"check", "-j", "1", list});
    const TRun run = RunCli(args);
    std::remove(list.c_str());
    EXPECT_EQ(0, run.status) << run.err;
    ASSERT_TRUE(first.Wait(5000));
    ASSERT_TRUE(second.Wait(5000));
    EXPECT_NE(std::string::npos, first.Received().find("Authorization: Bearer s3cret"));
    EXPECT_EQ(std::string::npos, second.Received().find("s3cret")) << second.Received();
}

// A redirect to another path of the typed origin keeps everything the user gave.
TEST(CliCredentials, TheTypedOriginKeepsThem) {
    TLoopbackPeer peer;
    test::ServeAnswers(peer, {test::Answer("302 Found", {"Location: /next"}, ""), test::Answer("200 OK", {}, "end")});
    std::vector<std::string> args = kUserOptions;
    args.insert(args.end(), {"headers1", "http://127.0.0.1:" + peer.PortText() + "/"});
    const TRun run = RunCli(args);
    EXPECT_EQ(0, run.status) << run.err;
    ASSERT_TRUE(peer.Wait(5000));
    const std::vector<std::string> requests = peer.ReceivedPerConnection();
    ASSERT_EQ(2u, requests.size());
    const std::vector<std::string> all = {"Host: custom.test", "Authorization: Bearer s3cret", "Cookie: session=s3cret"};
    EXPECT_EQ(all, CredentialLines(requests[0]));
    EXPECT_EQ(all, CredentialLines(requests[1]));
}

}  // namespace
}  // namespace hopcheck
