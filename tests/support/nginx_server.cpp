// SPDX-License-Identifier: MIT
// The nginx fixture.
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/loopback_peer.h"

namespace hopcheck::test {

namespace {
// Runs an nginx process for a test out of a temporary folder. The constructor makes the folder and
// picks ports but keeps the server blocks unexpanded; StartOnce() fills in the placeholders,
// writes the config, forks nginx and polls until the ports accept, nginx ends or ten seconds pass.
// Start() repeats that with new ports when one was lost, so a port number is settled only once
// Start() has returned true. pid_ ties the methods together: it holds the child while one is to be
// stopped, and goes back to -1 once that child is reaped.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that itself holds the searched
    // text is not expanded again. The searched text must not be empty, as it would match at every
    // position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Makes the parents from the top down: "/tmp/x/root" gives "/tmp", "/tmp/x", then the whole path.
// Results are ignored because a folder that exists already is the usual case.
void MakeDirs(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

}  // namespace

std::string TNginxServer::Binary() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
        if (::access(p, X_OK) == 0) return p;
    return std::string();
}

TNginxServer::TNginxServer(const std::string& ServerBlocks, int PortCount) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/hopcheck-nginx-XXXXXX";
    if (char* d = ::mkdtemp(tmpl)) dir_ = d;
    ::chmod(dir_.c_str(), 0755);  // the worker may run as another user
    root_ = dir_ + "/root";
    MakeDirs(root_);
    MakeDirs(dir_ + "/tmp");
    for (int i = 0; i < PortCount; ++i) ports_.push_back(FreeLoopbackPort());
    config_ = ServerBlocks;
}

TNginxServer::~TNginxServer() {
    Stop();
    // The prefix check keeps the recursive removal to folders made from the constructor's
    // template.
    if (!dir_.empty() && dir_.rfind("/tmp/hopcheck-nginx-", 0) == 0) {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
}

std::string TNginxServer::Expand(const std::string& Text) const {
    std::string out = Text;
    // The closing "@" is part of the searched text, so "@PORT1@" does not match inside "@PORT10@".
    // An index beyond the picked ports stays in the text as written.
    for (size_t i = 0; i < ports_.size(); ++i) ReplaceAll(out, "@PORT" + std::to_string(i) + "@", std::to_string(ports_[i]));
    ReplaceAll(out, "@ROOT@", root_);
    ReplaceAll(out, "@DIR@", dir_);
    return out;
}

void TNginxServer::WriteFile(const std::string& RelativePath, const std::string& Content) {
    const std::string path = root_ + "/" + RelativePath;
    MakeDirs(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary) << Content;
    ::chmod(path.c_str(), 0644);
}

void TNginxServer::WriteSizedFile(const std::string& RelativePath, uint64_t Size) {
    const std::string path = root_ + "/" + RelativePath;
    MakeDirs(path.substr(0, path.rfind('/')));
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    // i / 251 shifts the letters by one every 251 bytes, so the short cycle of 26 does not run on
    // unchanged: byte 250 is 'i', and byte 251 is 'q' instead of 'p'.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    for (uint64_t left = Size; left > 0;) {
        const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.close();
    ::chmod(path.c_str(), 0644);
}

bool TNginxServer::Start() {
    // A port can still be taken between picking it and nginx binding it (tests run side by
    // side): then nginx exits at start, and it is tried again on other ports.
    for (int attempt = 0;; ++attempt) {
        if (StartOnce()) return true;
        // Only a lost port is worth another try; a missing binary or a time-out leaves a different
        // text and ends here. Attempts count from 0, so the fifth is the last.
        if (pid_ != -1 || attempt == 4 || error_.find("Address already in use") == std::string::npos) return false;
        for (uint16_t& p : ports_) p = FreeLoopbackPort();
    }
}

bool TNginxServer::LostAPort() const {
    for (const char* name : {"/stderr.log", "/error.log"}) {
        std::ifstream in(dir_ + name);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("Address already in use") != std::string::npos) return true;
    }
    return false;
}

bool TNginxServer::StartOnce() {
    const std::string binary = Binary();
    if (binary.empty()) {
        error_ = "nginx is not installed (./test installs nginx-light)";
        return false;
    }
    const std::string conf = dir_ + "/nginx.conf";
    {
        // The inner scope closes the stream before the fork, so nginx finds the complete config on
        // disk.
        std::ofstream out(conf);
        // Without daemon and master process the forked child is itself the server, so pid_ is the
        // process to watch and to signal.
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << dir_ << "/nginx.pid;\n"
            << "error_log " << dir_ << "/error.log warn;\n"
            << (::geteuid() == 0 ? "user root;\n" : "")
            << "events { worker_connections 256; }\n"
            << "http {\n  access_log off;\n"
            << "  client_body_temp_path " << dir_ << "/tmp/body;\n"
            << "  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
            << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n"
            << "  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
            << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
            << "  default_type application/octet-stream;\n"
            << Expand(config_) << "\n}\n";
    }
    // The logs of an earlier attempt go: only this start's words count.
    std::ofstream(dir_ + "/error.log", std::ios::trunc).close();
    const pid_t pid = ::fork();
    // The child becomes nginx or leaves through _exit, which skips the exit handlers and buffered
    // output copied from the test process. The parent then sees a failed exec as an nginx that
    // ended at start.
    if (pid == 0) {
        const std::string log = dir_ + "/stderr.log";
        FILE* f = std::freopen(log.c_str(), "w", stderr);
        (void)f;
        ::execl(binary.c_str(), binary.c_str(), "-p", dir_.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        error_ = "fork failed";
        return false;
    }
    pid_ = pid;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        bool all = true;
        // Probing stops at the first port that refuses; the next round asks them all again.
        for (uint16_t p : ports_) all = all && LoopbackPortAccepts(p);
        // Ours only if nginx is still there a moment after the ports accept and said nothing
        // of a port it could not bind: one that lost a port to another listener tries the
        // bind again for seconds before it exits, while the other listener answers.
        if (all) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (all && ended == 0 && LostAPort()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            // Start() searches for "Address already in use" to decide on a retry, so the wording
            // matters.
            error_ = "a port was taken: Address already in use";
            return false;
        }
        if (all && ended == 0) return true;
        if (ended == pid_) {
            // waitpid has reaped the child, so its number may go to another process and must not
            // be signalled by Stop().
            pid_ = -1;
            std::ifstream in(dir_ + "/stderr.log");
            error_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (error_.empty()) error_ = "nginx exited at start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "nginx did not start listening in time";
    Stop();
    return false;
}

// Allows about two seconds (200 waits of 10 ms) after SIGTERM before SIGKILL. Calling it again, or
// with nothing started, does nothing.
void TNginxServer::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace hopcheck::test
