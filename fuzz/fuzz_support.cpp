// SPDX-License-Identifier: MIT
// The fuzz targets' shared support: the module scope, the piece cut and the one-shot peer.
#include "fuzz/fuzz_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "socket/blocksocket_module.h"

namespace hopcheck::fuzz {

// The static local is built on the first call, even if threads race, and lives until the process
// exits; later calls do nothing.
void StartModuleOnce() {
    static const auto scope = std::make_unique<TSocketModuleScope>();
    (void)scope;
}

// The sizes depend on Length and Seed alone, so a saved input replays with the same cuts. They add
// up to exactly Length; a Length of 0 gives no pieces.
std::vector<size_t> PieceSizes(size_t Length, uint32_t Seed) {
    std::vector<size_t> sizes;
    uint32_t state = Seed * 2654435761u + 1;
    size_t left = Length;
    while (left > 0) {
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 16;
        // About one piece in eight has 256 to 4351 bytes, the others 1 to 64.
        size_t size = (r & 7) == 0 ? 256 + (r >> 3) % 4096 : 1 + (r >> 3) % 64;
        // With 10 bytes left, a drawn 40 becomes 10; otherwise left would wrap around and the loop
        // run on.
        if (size > left) size = left;
        sizes.push_back(size);
        left -= size;
    }
    return sizes;
}

namespace {
constexpr int kPeerWaitMs = 2000;

// Reads what has arrived on Fd into Got; false when the client closed or nothing came in
// the bounded wait.
bool ReadSome(int Fd, std::string& Got, int WaitMs) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, WaitMs) != 1) return false;
    char buffer[4096];
    const ssize_t n = ::recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // 0 means the client closed, a negative value an error; both end the reading.
    if (n <= 0) return false;
    Got.append(buffer, static_cast<size_t>(n));
    return true;
}
}  // namespace

TOneShotPeer::TOneShotPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // sin_port is still 0, so bind takes any free port and getsockname tells which.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
}

TOneShotPeer::~TOneShotPeer() {
    // The thread uses listener_, so it is joined before the close.
    Finish();
    if (listener_ >= 0) ::close(listener_);
}

void TOneShotPeer::Serve(std::string Bytes, std::vector<size_t> Pieces, std::string Wait) {
    // Assigning to a thread that is still joinable would terminate the process.
    Finish();
    thread_ = std::thread([this, bytes = std::move(Bytes), pieces = std::move(Pieces), wait = std::move(Wait)] {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPeerWaitMs) != 1) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string got;
        // An empty wait answers at once; a silent client is answered after kPeerWaitMs anyway.
        while (!wait.empty() && got.find(wait) == std::string::npos && ReadSome(fd, got, kPeerWaitMs)) {
        }
        size_t at = 0;
        for (const size_t size : pieces) {
            // MSG_NOSIGNAL turns a client's early close into an error instead of SIGPIPE.
            if (::send(fd, bytes.data() + at, size, MSG_NOSIGNAL) < 0) break;
            at += size;
            while (ReadSome(fd, got, 0)) {
            }  // whatever the client sends meanwhile
        }
        ::shutdown(fd, SHUT_WR);
        // Closing with unread bytes could reset the connection and lose the answer's tail.
        while (ReadSome(fd, got, kPeerWaitMs)) {
        }  // until the client closes
        ::close(fd);
    });
}

void TOneShotPeer::Finish() {
    // Close the client first, or this waits until the peer's reads time out.
    if (thread_.joinable()) thread_.join();
}

}  // namespace hopcheck::fuzz
