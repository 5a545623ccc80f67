// SPDX-License-Identifier: MIT
// A list too large for one machine, as a user spreads it: GNU parallel cuts it into blocks
// and runs hopcheck-cli check on two machines reached over ssh (two sshd servers of the
// test's own on loopback ports, with throwaway keys), keeping the blocks' order. The merged
// lines equal one run's but for the milliseconds, and summary sums them to that run's counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/check_results.h"
#include "tests/app/cli_run.h"
#include "tests/install/install_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/nginx_server.h"

extern char** environ;

namespace hopcheck {
namespace {

using test::FileExists;
using test::Lines;
using test::MaskMilliseconds;
using test::ReadWholeFile;
using test::RunIn;
using test::ShellQuoted;
using test::TCommandRun;
using test::TNginxServer;
using test::TTempDir;

const char kSshd[] = "/usr/sbin/sshd";

// What the test needs that may be missing, named by its Debian package; "" when all is there.
std::string MissingPackage() {
    if (!FileExists(kSshd))
        return "openssh-server";
    if (RunIn("/", "command -v ssh && command -v ssh-keygen").status != 0)
        return "openssh-client";
    if (RunIn("/", "command -v parallel").status != 0)
        return "parallel";
    return "";
}

// An sshd of the test's own in the foreground on a loopback port: only the key in
// AuthorizedKeys gets in, as the user running the test. Stopped when it goes.
class TTestSshd {
public:
    TTestSshd(const std::string& Dir, const std::string& Name, const std::string& HostKey, const std::string& AuthorizedKeys)
        : log_(Dir + "/" + Name + ".log"), port_(test::FreeLoopbackPort()) {
        const std::string config = Dir + "/" + Name + "_config";
        std::ofstream(config) << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << HostKey
                              << "\nAuthorizedKeysFile " << AuthorizedKeys << "\nPidFile " << Dir << "/" << Name
                              << ".pid\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                 "AllowTcpForwarding no\nX11Forwarding no\nPrintMotd no\nLogLevel VERBOSE\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {kSshd, "-D", "-e", "-f", config};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kSshd, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready once it accepts connections; a few seconds at most.
        for (int i = 0; i < 200 && pid_ > 0 && !test::LoopbackPortAccepts(port_); ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ready_ = pid_ > 0 && test::LoopbackPortAccepts(port_);
    }
    ~TTestSshd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TTestSshd(const TTestSshd&) = delete;
    TTestSshd& operator=(const TTestSshd&) = delete;

    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    std::string Log() const { return ReadWholeFile(log_); }

private:
    std::string log_;
    uint16_t port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

class CheckShardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingPackage();
        if (!missing.empty())
            GTEST_SKIP() << "Debian's " << missing << " is not installed: the list is not spread over ssh";
        ASSERT_TRUE(dir_.Made());
        // sshd run by root needs its privilege separation folder, which the package's
        // service would make at start; one run by another user needs none.
        if (::geteuid() == 0 && ::mkdir("/run/sshd", 0755) != 0) {
            ASSERT_EQ(errno, EEXIST) << "cannot make /run/sshd";
        }
        const TCommandRun keys = RunIn(dir_.Path(),
                                       "ssh-keygen -q -t ed25519 -N '' -f host_key && ssh-keygen -q -t ed25519 -N '' -f "
                                       "user_key && cp user_key.pub authorized_keys");
        ASSERT_EQ(keys.status, 0) << keys.err;
        for (const char* name : {"one", "two"}) {
            machines_.push_back(
                std::make_unique<TTestSshd>(dir_.Path(), name, dir_.Path() + "/host_key", dir_.Path() + "/authorized_keys"));
            ASSERT_TRUE(machines_.back()->Ready()) << machines_.back()->Log();
        }
        server_ = std::make_unique<TNginxServer>(R"(
  server {
    listen 127.0.0.1:@PORT0@;
    server_tokens off;
    location ~ ^/new/ { default_type text/plain; return 200 "new\n"; }
    location ~ ^/old/(\d+)$ { return 301 /new/$1; }
    location ~ ^/temp/(\d+)$ { return 302 /new/$1; }
    location ~ ^/gone/ { return 404; }
  }
)");
        ASSERT_TRUE(server_->Start()) << server_->Error();
    }

    // The ssh command line that reaches machine M as the user running the test.
    std::string SshLogin(const TTestSshd& M) const {
        const passwd* pw = ::getpwuid(::geteuid());
        return "ssh -F /dev/null -p " + std::to_string(M.Port()) + " -i " + dir_.Path() +
               "/user_key -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no"
               " -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR " +
               (pw ? std::string(pw->pw_name) : std::string("root")) + "@127.0.0.1";
    }

    TTempDir dir_;
    std::vector<std::unique_ptr<TTestSshd>> machines_;
    std::unique_ptr<TNginxServer> server_;
};

TEST_F(CheckShardTest, TwoMachinesOverSshGiveOneRunsLinesAndSummary) {
    const std::string base = "http://127.0.0.1:" + std::to_string(server_->Port());
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    std::string map = "# the move, over two machines\n";
    for (int n = 0; n < 240; ++n) {
        const std::string i = std::to_string(n);
        switch (n % 6) {
            case 0: map += base + "/old/" + i + "\t/new/" + i + "\t301\n"; break;
            case 1: map += base + "/temp/" + i + "\t/new/" + i + "\t301\n"; break;
            case 2: map += base + "/old/" + i + "\t/new/other\n"; break;
            case 3: map += base + "/gone/" + i + "\t/gone/" + i + "\n"; break;
            case 4: map += closed + i + "\t/new/" + i + "\n"; break;
            default: map += "ftp://127.0.0.1/" + i + "\t/new/" + i + "\n"; break;
        }
    }
    std::ofstream(dir_.Path() + "/map.tsv") << map;

    const std::string cli = ShellQuoted(HOPCHECK_CLI_PATH);
    const TCommandRun one = RunIn(dir_.Path(), cli + " check -j 8 map.tsv >one.tsv", 120);
    EXPECT_EQ(one.status, 1) << one.err;
    // The README's recipe: blocks of 50 lines, each machine one block at a time, in order.
    const std::string recipe = "parallel --will-cite --pipe -N 50 --keep-order --sshlogin " +
                               ShellQuoted("1/" + SshLogin(*machines_[0])) + " --sshlogin " +
                               ShellQuoted("1/" + SshLogin(*machines_[1])) + " " + ShellQuoted(cli + " check -j 4") +
                               " <map.tsv >merged.tsv";
    const TCommandRun shards = RunIn(dir_.Path(), "HOME=" + ShellQuoted(dir_.Path()) + " " + recipe, 180);
    // parallel's status is the number of jobs that failed: every block holds a failure.
    EXPECT_EQ(shards.status, 5) << shards.err;
    for (const auto& m : machines_)
        EXPECT_NE(m->Log().find("Accepted publickey"), std::string::npos) << "a machine took no block:\n" << m->Log();

    const std::string single = ReadWholeFile(dir_.Path() + "/one.tsv");
    const std::string merged = ReadWholeFile(dir_.Path() + "/merged.tsv");
    ASSERT_EQ(Lines(single).size(), 240u) << one.err;
    EXPECT_EQ(MaskMilliseconds(merged), MaskMilliseconds(single)) << shards.err;

    // Each shard's summary went to stderr; summary sums the merged lines to one run's counts.
    const std::string counts = "240 URLs: ok 160, network-error 40, error 40\n"
                               "status: 200 120, 404 40, none 80\n"
                               "verdict: as-expected 80, failed 80, wrong-status 40, wrong-target 40\n";
    const TCommandRun summed = RunIn(dir_.Path(), cli + " summary merged.tsv");
    EXPECT_EQ(summed.status, 1);
    EXPECT_EQ(summed.out, counts);
    EXPECT_EQ(RunIn(dir_.Path(), cli + " summary - <one.tsv").out, counts);
}

}  // namespace
}  // namespace hopcheck
