// SPDX-License-Identifier: MIT
// The check command on a terminal: standard output and standard error on one pseudo-terminal,
// as in an interactive shell, the progress line cleared before each result line and drawn
// again after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::TLoopbackPeer;

// hopcheck-cli run with its standard output and standard error on the slave side of a
// pseudo-terminal in raw mode (so bytes pass unchanged) and its standard input on /dev/null.
class TTerminalRun {
public:
    explicit TTerminalRun(const std::vector<std::string>& Args) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const std::string slave = ::ptsname(master_);
        std::vector<std::string> words = {HOPCHECK_CLI_PATH};
        words.insert(words.end(), Args.begin(), Args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);
            const int null = ::open("/dev/null", O_RDONLY);
            struct termios raw {};
            if (fd < 0 || null < 0 || ::tcgetattr(fd, &raw) != 0) ::_exit(120);
            ::cfmakeraw(&raw);
            ::tcsetattr(fd, TCSANOW, &raw);
            ::dup2(null, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
    }
    ~TTerminalRun() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    bool Started() const { return pid_ > 0; }
    // Reads until the output holds Text (true) or the run ends or 20 s pass (false).
    bool ReadUntil(const std::string& Text) {
        while (output_.find(Text) == std::string::npos)
            if (!ReadSome()) return false;
        return true;
    }
    // Reads to the end of the run and answers its exit status (-1 when it did not end).
    int Finish() {
        while (ReadSome()) {
        }
        int raw = 0;
        if (::waitpid(pid_, &raw, 0) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_;
    }
    const std::string& Output() const { return output_; }

private:
    bool ReadSome() {
        struct pollfd p {master_, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the run has closed the terminal
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string output_;
};

// Blocks a peer's script until Open() is called (at most 20 s).
class TGate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(CheckOnATerminal, TheProgressLineMakesRoomForEveryResultLine) {
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    TGate gate;
    TLoopbackPeer slow, quick;
    slow.StepTimeoutMs = 20000;
    slow.Accept().ReadUntil("\r\n\r\n").Do([&gate](int) { gate.Wait(); }).Send(answer).Close();
    quick.Accept().ReadUntil("\r\n\r\n").Send(answer).Close();
    slow.Start();
    quick.Start();
    const std::string slowUrl = "http://127.0.0.1:" + slow.PortText() + "/slow";
    const std::string quickUrl = "http://127.0.0.1:" + quick.PortText() + "/quick";
    char dir[] = "/tmp/hopcheck-terminal-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string list = std::string(dir) + "/list";
    std::ofstream(list) << slowUrl << "\n" << quickUrl << "\n";

    TTerminalRun run({"-j", "1", "check", list});
    ASSERT_TRUE(run.Started());
    // The first result waits for the gate, so the progress line is drawn before it (the
    // list's length is known only once the reader has reached its end).
    const bool drawn = run.ReadUntil("\r0/");
    gate.Open();
    EXPECT_TRUE(drawn) << run.Output();
    EXPECT_EQ(run.Finish(), 0) << run.Output();
    ::unlink(list.c_str());
    ::rmdir(dir);
    slow.Wait();
    quick.Wait();

    const std::string& out = run.Output();
    for (const std::string& url : {slowUrl, quickUrl}) {
        SCOPED_TRACE(url);
        const size_t at = out.find(url + "\t0\tok\t200\t");
        ASSERT_NE(at, std::string::npos) << out;
        // The line starts on a cleared line, not behind the progress text...
        ASSERT_GE(at, 4u);
        EXPECT_EQ(out.substr(at - 4, 4), "\r\033[K") << out;
        // ...and the progress line is drawn again after it.
        const size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out.substr(end + 1, 1), "\r") << out;
        EXPECT_LT(out.find('/', end + 1), end + 6) << out;
    }
    // At the end the progress line goes, and the summary stands alone.
    EXPECT_NE(out.find("\r\033[K2 URLs in "), std::string::npos) << out;
}

}  // namespace
}  // namespace hopcheck
