// SPDX-License-Identifier: MIT
// The twin's request options end to end: the request head a scripted peer receives for the
// header options (-H in each of its forms, -H @FILE) and their refusals, and the hosts that
// no_proxy and --noproxy send past the proxy.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/cli_run.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::RunCli;
using test::TLoopbackPeer;
using test::TRun;

// A file of its own in a folder of its own, removed at the end.
class TTempFile {
public:
    explicit TTempFile(const std::string& Content) {
        char dir[] = "/tmp/hopcheck-request-XXXXXX";
        if (::mkdtemp(dir) != nullptr) dir_ = dir;
        path_ = dir_ + "/headers";
        std::ofstream(path_, std::ios::binary) << Content;
    }
    ~TTempFile() {
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string dir_, path_;
};

TEST(CliHeaders, EveryFormOfMinusHReachesThePeerAsTyped) {
    const TTempFile file("X-File: a\r\n\r\nX-Other;\n");
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").ReadToClose();
    peer.Start();
    const std::string url = "http://127.0.0.1:" + peer.PortText() + "/";
    const TRun run = RunCli({"-H", "X-Test;", "-H", "X: 1", "-H", "X: 2", "-H", "X:v", "-H", "User-Agent: mine",
                             "-H", "Content-Length:", "-H", "@" + file.Path(), "headers1", url});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(peer.Wait());
    // The client's User-Agent replaced where it stood, its Content-Length removed; every other
    // line added in order, byte for byte as typed; "Name;" as an empty "Name:".
    EXPECT_EQ(peer.Received(), "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + peer.PortText() +
                                   "\r\nUser-Agent: mine\r\nX-Test:\r\nX: 1\r\nX: 2\r\nX:v\r\nX-File: a\r\n"
                                   "X-Other:\r\n\r\n");
}

TEST(CliHeaders, AnUnreadableOrBadHeaderFileIsRefusedByName) {
    const TTempFile bad("X-Good: 1\nno colon here\n");
    const TTempFile large(std::string(1 << 20, 'x') + "\n");
    const struct {
        std::string arg;
        std::string line;
    } cases[] = {
        {"@/nonexistent/headers", "option -H: cannot read /nonexistent/headers: No such file or directory"},
        {"@/", "option -H: cannot read /: Is a directory"},
        {"@" + bad.Path(), "option -H: " + bad.Path() + " line 2: no \":\" after the header name"},
        {"@" + large.Path(), "option -H: cannot read " + large.Path() + ": longer than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const TRun run = RunCli({"-H", c.arg, "headers1", "http://127.0.0.1:9/"});
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "hopcheck-cli: " + c.line + "; try -h\n");
    }
}

// The proxy named is a port nobody listens on: a host that goes through it fails with 10061,
// one that no_proxy or --noproxy covers reaches the peer.
TEST(CliNoProxy, RangesAndSpaceSeparatedListsSendHostsPastTheProxy) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    const struct {
        std::vector<std::string> environment;
        std::vector<std::string> options;
        bool direct;
    } cases[] = {
        {{"http_proxy=" + proxy}, {}, false},
        {{"http_proxy=" + proxy, "no_proxy=127.0.0.0/8"}, {}, true},
        {{"http_proxy=" + proxy, "no_proxy=example.com 127.0.0.1/32"}, {}, true},
        {{"http_proxy=" + proxy, "NO_PROXY=10.0.0.0/8 ::1/128"}, {}, false},
        {{}, {"-x", proxy, "--noproxy", "example.com\t127.0.0.0/24"}, true},
        {{}, {"-x", proxy, "--noproxy", "127.0.1.0/24 localhost"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& w : c.environment) shown += w + " ";
        for (const std::string& w : c.options) shown += w + " ";
        SCOPED_TRACE(shown);
        TLoopbackPeer peer;
        peer.StepTimeoutMs = c.direct ? 5000 : 300;
        peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
        peer.Start();
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"html", "http://127.0.0.1:" + peer.PortText() + "/"});
        const TRun run = test::RunCliWith(args, c.environment, nullptr, 30);
        EXPECT_EQ(run.status, c.direct ? 0 : 1) << run.err;
        EXPECT_EQ(run.err, c.direct ? "" : "error 10061: Connection refused\n");
        peer.Wait();
        EXPECT_EQ(peer.Connections(), c.direct ? 1 : 0);
    }
}

}  // namespace
}  // namespace hopcheck
