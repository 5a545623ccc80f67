// The twin's request options end to end: the request head a scripted peer receives for the
// header options (-H in each of its forms, -H @FILE) and their refusals.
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
    const struct {
        std::string arg;
        std::string line;
    } cases[] = {
        {"@/nonexistent/headers", "option -H: cannot read /nonexistent/headers: No such file or directory"},
        {"@/", "option -H: cannot read /: Is a directory"},
        {"@" + bad.Path(), "option -H: " + bad.Path() + " line 2: no \":\" after the header name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const TRun run = RunCli({"-H", c.arg, "headers1", "http://127.0.0.1:9/"});
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "hopcheck-cli: " + c.line + "; try -h\n");
    }
}

}  // namespace
}  // namespace hopcheck
