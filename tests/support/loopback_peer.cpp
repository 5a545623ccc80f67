// SPDX-License-Identifier: MIT
// The scripted loopback peer.
#include "tests/support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <cstring>
#include <stdexcept>

namespace hopcheck::test {

namespace {
// Plays the far end of a connection from a script run on its own thread. Builder calls such as
// Accept and Send only queue steps; Start runs them in order until one returns false. Incoming
// bytes go into one record per connection, which a mutex shares with the test's thread, and stop_
// makes waiting steps give up. The whole script must be queued before Start, because the thread
// walks the list without a lock.
int MakeListener(bool ipv6, bool datagram, uint16_t& port) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("peer: socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port stays 0 and bind lets the system choose one; getsockname below reads the
    // choice back.
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        ::close(fd);
        throw std::runtime_error("peer: bind");
    }
    if (!datagram && ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("peer: listen");
    }
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}
}  // namespace

// The port is only probed and released again, not reserved, so the caller should bind it soon. If
// no probe succeeds, the system picks a port instead.
uint16_t FreeLoopbackPort(bool IPv6) {
    // Below the range the system hands out for outgoing connections, so that a port picked
    // here is not taken by some client's connection before the server that wants it binds it;
    // chosen at random, so that tests running side by side rarely pick the same one.
    static thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(pick(random));
        const int fd = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (IPv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(port);
            len = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(port);
            len = sizeof(sockaddr_in);
        }
        // SO_REUSEADDR is left unset here, so a port still held by an old connection counts as
        // taken.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
        ::close(fd);
        if (free) return port;
    }
    uint16_t port = 0;  // the system's choice, as a last resort
    ::close(MakeListener(IPv6, false, port));
    return port;
}

// The probe is a real connection, closed at once, so a server that is listening will see it as a
// client.
bool LoopbackPortAccepts(uint16_t Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The listener exists as soon as the constructor returns, so a client can connect before the
// Accept step runs. A datagram peer has no Accept step: its one socket serves as the connection
// too, and its record is added here because ReceiveSome appends to the last one.
TLoopbackPeer::TLoopbackPeer(bool IPv6, bool Datagram) : ipv6_(IPv6), datagram_(Datagram) {
    listenFd_ = MakeListener(IPv6, Datagram, port_);
    if (datagram_) {
        connFd_ = listenFd_;
        received_.emplace_back();
    }
}

// The thread is joined before the handles are closed, as its steps still use them. For a datagram
// peer both members hold the same handle, which must be closed only once.
TLoopbackPeer::~TLoopbackPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connFd_ >= 0 && connFd_ != listenFd_) ::close(connFd_);
    if (listenFd_ >= 0) ::close(listenFd_);
}

// Polls in slices of 50 ms so that stop_ is noticed soon even during a long wait. True can also
// mean an error or a hang-up; the call that follows finds out which. A handle of -1 is ignored by
// poll, so the wait runs to its time-out.
bool TLoopbackPeer::WaitFor(int Fd, short Events, int TimeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!stop_) {
        pollfd p{Fd, Events, 0};
        const int r = ::poll(&p, 1, 50);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
}

// False covers a time-out, a stop, the end of the connection and an error alike. The lock is taken
// only after recv, so a test reading the record is not held up by a quiet connection.
bool TLoopbackPeer::ReceiveSome() {
    if (connFd_ < 0 || !WaitFor(connFd_, POLLIN, StepTimeoutMs)) return false;
    char buf[65536];
    const ssize_t n = ::recv(connFd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    std::lock_guard<std::mutex> g(mutex_);
    received_.back().append(buf, static_cast<size_t>(n));
    return true;
}

TLoopbackPeer& TLoopbackPeer::Accept() {
    steps_.push_back([this] {
        if (!WaitFor(listenFd_, POLLIN, StepTimeoutMs)) return false;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        // Without this, small sends could be held back and merged, undoing the pieces SendPieces
        // makes.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connFd_ >= 0) ::close(connFd_);
        connFd_ = fd;
        std::lock_guard<std::mutex> g(mutex_);
        received_.emplace_back();
        return true;
    });
    return *this;
}

TLoopbackPeer& TLoopbackPeer::Send(const std::string& Bytes) {
    steps_.push_back([this, Bytes] {
        size_t off = 0;
        while (off < Bytes.size()) {
            if (!WaitFor(connFd_, POLLOUT, StepTimeoutMs)) return false;
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a
            // vanished client an error here instead of a SIGPIPE that would end the test process.
            const ssize_t n = ::send(connFd_, Bytes.data() + off, Bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    });
    return *this;
}

// Pauses fall only between pieces: 11 bytes in pieces of 7 queue a send of 7, a pause and a send
// of 4. PieceSize must be above 0, since the offset advances by it.
TLoopbackPeer& TLoopbackPeer::SendPieces(const std::string& Bytes, size_t PieceSize, int PauseMs) {
    for (size_t off = 0; off < Bytes.size(); off += PieceSize) {
        if (off) Pause(PauseMs);
        Send(Bytes.substr(off, PieceSize));
    }
    return *this;
}

TLoopbackPeer& TLoopbackPeer::Pause(int Milliseconds) {
    steps_.push_back([this, Milliseconds] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
        while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !stop_;
    });
    return *this;
}

// Looks at the end of everything received on this connection, including bytes from earlier steps,
// before it reads more. With "go" as terminator, "go" ends the step but "gox" does not.
TLoopbackPeer& TLoopbackPeer::ReadUntil(const std::string& Terminator) {
    steps_.push_back([this, Terminator] {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(mutex_);
                const std::string& r = received_.back();
                if (r.size() >= Terminator.size() && r.compare(r.size() - Terminator.size(), Terminator.size(), Terminator) == 0)
                    return true;
            }
            // Called outside the block above, because ReceiveSome locks the same mutex.
            if (!ReceiveSome()) return false;
        }
    });
    return *this;
}

// Counts from what the record held when the step began, and may take more than asked: 8 bytes
// arriving for a count of 5 end the step, and the extra 3 do not count towards a later ReadCount.
TLoopbackPeer& TLoopbackPeer::ReadCount(size_t Count) {
    steps_.push_back([this, Count] {
        size_t start;
        {
            std::lock_guard<std::mutex> g(mutex_);
            start = received_.back().size();
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> g(mutex_);
                if (received_.back().size() - start >= Count) return true;
            }
            if (!ReceiveSome()) return false;
        }
    });
    return *this;
}

// Succeeds however the reading ended, so the script goes on even after a time-out.
TLoopbackPeer& TLoopbackPeer::ReadToClose() {
    steps_.push_back([this] {
        while (ReceiveSome()) {
        }
        return true;
    });
    return *this;
}

TLoopbackPeer& TLoopbackPeer::ShutdownWrite() {
    steps_.push_back([this] { return ::shutdown(connFd_, SHUT_WR) == 0; });
    return *this;
}

TLoopbackPeer& TLoopbackPeer::Close() {
    steps_.push_back([this] {
        if (connFd_ >= 0 && connFd_ != listenFd_) ::close(connFd_);
        connFd_ = -1;
        return true;
    });
    return *this;
}

TLoopbackPeer& TLoopbackPeer::Reset() {
    steps_.push_back([this] {
        // Lingering switched on with a time of 0 makes close send a reset instead of an orderly
        // end.
        linger l{1, 0};
        ::setsockopt(connFd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(connFd_);
        connFd_ = -1;
        return true;
    });
    return *this;
}

TLoopbackPeer& TLoopbackPeer::Do(std::function<void(int Handle)> Step) {
    steps_.push_back([this, Step] {
        Step(connFd_);
        return true;
    });
    return *this;
}

// finished_ is set after a failed step too, so a true result from Wait means that the script has
// ended, not that every step succeeded.
void TLoopbackPeer::Run() {
    for (TStep& step : steps_)
        if (stop_ || !step()) break;
    std::lock_guard<std::mutex> g(mutex_);
    finished_ = true;
    done_.notify_all();
}

void TLoopbackPeer::Start() { thread_ = std::thread([this] { Run(); }); }

bool TLoopbackPeer::Wait(int TimeoutMs) {
    std::unique_lock<std::mutex> g(mutex_);
    return done_.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return finished_; });
}

std::string TLoopbackPeer::Received() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::string all;
    for (const std::string& r : received_) all += r;
    return all;
}

std::vector<std::string> TLoopbackPeer::ReceivedPerConnection() const {
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
}

// A datagram peer reports 1 from the start, as its record is made in the constructor.
int TLoopbackPeer::Connections() const {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<int>(received_.size());
}

}  // namespace hopcheck::test
