// SPDX-License-Identifier: MIT
// The proxy fixture: the SOCKS servers and the HTTP proxy run in the foreground.
#include "tests/support/proxy_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/loopback_peer.h"

namespace hopcheck::test {

std::string TProxyServer::Binary(TKind Kind) {
    const char* path = Kind == PK_Socks ? "/usr/sbin/danted" : Kind == PK_Http ? "/usr/bin/tinyproxy" : "/usr/bin/microsocks";
    return ::access(path, X_OK) == 0 ? path : std::string();
}

TProxyServer::TProxyServer(TKind Kind, const std::string& User, const std::string& Password)
    : kind_(Kind), user_(User), password_(Password) {
    char tmpl[] = "/tmp/hopcheck-proxy-XXXXXX";
    if (char* d = ::mkdtemp(tmpl)) dir_ = d;
    ::chmod(dir_.c_str(), 0755);
    port_ = FreeLoopbackPort();
}

TProxyServer::~TProxyServer() {
    Stop();
    if (!dir_.empty() && dir_.rfind("/tmp/hopcheck-proxy-", 0) == 0) {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
}

std::string TProxyServer::WriteConfig() const {
    if (kind_ == PK_MicroSocks) return std::string();  // configured by its arguments
    const std::string port = std::to_string(port_);
    std::ostringstream out;
    if (kind_ == PK_Socks) {
        out << "logoutput: " << dir_ << "/proxy.log\n"
            << "internal: 127.0.0.1 port = " << port << "\n"
            << "internal: ::1 port = " << port << "\n"
            << "external: 127.0.0.1\nexternal: ::1\n"
            << "clientmethod: none\nsocksmethod: none\n"
            << (::geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n" : "")
            << "client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n"
            << "client pass { from: ::/0 to: ::/0 }\n"
            << "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 protocol: tcp }\n"
            << "socks pass { from: 0.0.0.0/0 to: ::/0 protocol: tcp }\n"
            << "socks pass { from: ::/0 to: 0.0.0.0/0 protocol: tcp }\n"
            << "socks pass { from: ::/0 to: ::/0 protocol: tcp }\n";
    } else {
        // No ConnectPort line: CONNECT is allowed to every port.
        out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\n"
            << "Allow 127.0.0.1\nDisableViaHeader Yes\nLogLevel Info\n"
            << "LogFile \"" << dir_ << "/proxy.log\"\n";
        if (!user_.empty()) out << "BasicAuth " << user_ << " " << password_ << "\n";
    }
    const std::string path = dir_ + "/proxy.conf";
    std::ofstream(path) << out.str();
    return path;
}

std::string TProxyServer::Log() const {
    std::string text;
    for (const char* name : {"/proxy.log", "/stderr.log"}) {
        std::ifstream in(dir_ + name);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

bool TProxyServer::Start() {
    // A port can still be taken between picking it and the server binding it (tests run side
    // by side): a server that exits at start is tried again on another port.
    for (int attempt = 0;; ++attempt) {
        if (StartOnce()) return true;
        if (pid_ != -1 || attempt == 4 || Binary(kind_).empty()) return false;
        port_ = FreeLoopbackPort();
    }
}

bool TProxyServer::StartOnce() {
    const std::string binary = Binary(kind_);
    if (binary.empty()) {
        error_ = std::string(kind_ == PK_Socks ? "dante-server" : kind_ == PK_Http ? "tinyproxy" : "microsocks") +
                 " is not installed (./test installs it)";
        return false;
    }
    const std::string conf = WriteConfig();
    const std::string pidFile = dir_ + "/proxy.pid";
    // The SOCKS server forks helpers of its own: they run in the server's process group and,
    // once their parent is gone, become this process's children, so Stop() reaps them all.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const std::string log = dir_ + "/stderr.log";
        FILE* f = std::freopen(log.c_str(), "w", stderr);
        FILE* g = std::freopen(log.c_str(), "a", stdout);
        (void)f;
        (void)g;
        const std::string port = std::to_string(port_);
        if (kind_ == PK_Socks)
            ::execl(binary.c_str(), binary.c_str(), "-f", conf.c_str(), "-N", "1", "-p", pidFile.c_str(),
                    static_cast<char*>(nullptr));
        else if (kind_ == PK_MicroSocks && user_.empty())
            ::execl(binary.c_str(), binary.c_str(), "-i", "127.0.0.1", "-p", port.c_str(), static_cast<char*>(nullptr));
        else if (kind_ == PK_MicroSocks)
            ::execl(binary.c_str(), binary.c_str(), "-i", "127.0.0.1", "-p", port.c_str(), "-u", user_.c_str(), "-P",
                    password_.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(binary.c_str(), binary.c_str(), "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        error_ = "fork failed";
        return false;
    }
    ::setpgid(pid, pid);
    pid_ = pid;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Ours only if the server is still there a moment after the port accepts: one that
        // lost the port to another listener exits at once.
        const bool accepts = LoopbackPortAccepts(port_);
        if (accepts) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (accepts && ended == 0) return true;
        if (ended == pid_) {
            pid_ = -1;
            error_ = "the proxy exited at start: " + Log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "the proxy did not start listening in time: " + Log();
    Stop();
    return false;
}

void TProxyServer::Stop() {
    if (pid_ <= 0) return;
    // Every process of the group, the server's helpers included, is stopped and reaped.
    ::kill(-pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-pid_, &status, WNOHANG);
        if (done == -1 && errno == ECHILD) break;
        if (done > 0) continue;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(-pid_, SIGKILL);
            while (::waitpid(-pid_, &status, 0) > 0 || errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

}  // namespace hopcheck::test
