// SPDX-License-Identifier: MIT
// A listening TCP socket on 127.0.0.1 for the benchmarks' own servers.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace hopcheck::bench {

// A socket of type SOCK_STREAM | TypeFlags (SOCK_NONBLOCK, SOCK_CLOEXEC) listening on a free
// loopback port with Backlog, the port in Port; -1 when it cannot listen.
inline int ListenOnLoopback(int TypeFlags, int Backlog, uint16_t& Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | TypeFlags, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, Backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    Port = ntohs(a.sin_port);
    return fd;
}

}  // namespace hopcheck::bench
