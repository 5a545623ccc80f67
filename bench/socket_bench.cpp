// SPDX-License-Identifier: MIT
// Receive-path benchmark: a loopback server thread sends 1 GiB per run; a plain recv loop
// with a 64 KiB buffer, ReadToStream into a memory stream and a ReadAvailable loop take it,
// side by side, in alternating rounds. Then ReadLine over 1,000,000 and 2,000,000 short
// lines, and ReadLine over one long line of two sizes, to show that line reading stays
// linear.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_listener.h"
#include "socket/blocksocket_module.h"
#include "socket/tcpblocksocket.h"
#include "util/stream.h"

using namespace hopcheck;

namespace {

constexpr int64_t kGiB = int64_t(1) << 30;
constexpr int kRounds = 5;
constexpr int kTimeout = 30000;

double Seconds(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// A loopback listener whose thread serves one connection per job: it sends the job's
// bytes and closes.
class TServer {
public:
    TServer() {
        fd_ = bench::ListenOnLoopback(SOCK_CLOEXEC, 8, port_);
        if (fd_ < 0) {
            std::perror("bench server");
            std::exit(1);
        }
    }
    ~TServer() { ::close(fd_); }
    uint16_t Port() const { return port_; }

    // Starts a thread that accepts one connection and sends Total bytes made of Block
    // repeated (the last repetition cut short), then Tail.
    std::thread Serve(std::string Block, int64_t Total, std::string Tail = std::string()) {
        return std::thread([this, Block = std::move(Block), Total, Tail = std::move(Tail)] {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            int64_t left = Total;
            while (left > 0) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(Block.size())));
                size_t off = 0;
                while (off < n) {
                    const ssize_t w = ::send(c, Block.data() + off, n - off, MSG_NOSIGNAL);
                    if (w <= 0) {
                        ::close(c);
                        return;
                    }
                    off += static_cast<size_t>(w);
                }
                left -= static_cast<int64_t>(n);
            }
            if (!Tail.empty()) ::send(c, Tail.data(), Tail.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

std::string Filler(size_t Size) {
    std::string s(Size, '\0');
    for (size_t i = 0; i < Size; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The reference: a plain recv loop with a 64 KiB buffer.
double PlainRecv(TServer& Server, const std::string& Block) {
    std::thread t = Server.Serve(Block, kGiB);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Server.Port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    static char buf[65536];
    int64_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += n;
    }
    const double s = Seconds(start);
    ::close(fd);
    t.join();
    if (got != kGiB) std::fprintf(stderr, "plain recv: got %lld bytes\n", static_cast<long long>(got));
    return s;
}

double WithSocket(TServer& Server, const std::string& Block, int64_t Total,
                  const std::function<int64_t(TTCPBlockSocket&)>& Body, const char* Name,
                  const std::string& Tail = std::string()) {
    std::thread t = Server.Serve(Block, Total, Tail);
    TTCPBlockSocket sock;
    sock.ConnectTo("127.0.0.1", std::to_string(Server.Port()));
    if (sock.LastErrorCode() != 0) {
        std::fprintf(stderr, "%s: connect failed: %s\n", Name, sock.LastErrorText().c_str());
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    const int64_t got = Body(sock);
    const double s = Seconds(start);
    sock.CloseConnection();
    t.join();
    if (got != Total)
        std::fprintf(stderr, "%s: got %lld of %lld bytes (code %d)\n", Name, static_cast<long long>(got),
                     static_cast<long long>(Total), sock.LastErrorCode());
    return s;
}

// ReadToStream in 16 MiB calls into one memory stream that is emptied between calls, so
// memory stays small while every byte goes through the stream.
int64_t ReadToStreamBody(TTCPBlockSocket& Sock) {
    TMemoryStream stream;
    const int64_t step = int64_t(16) << 20;
    int64_t got = 0;
    while (got < kGiB) {
        stream.SetSize(0);  // keeps the room, so every piece is appended in place
        Sock.ReadToStream(stream, kTimeout, step);
        if (Sock.LastErrorCode() != 0) break;
        got += step;
    }
    return got;
}

int64_t ReadAvailableBody(TTCPBlockSocket& Sock) {
    int64_t got = 0;
    while (got < kGiB) {
        const std::string piece = Sock.ReadAvailable(kTimeout);
        if (Sock.LastErrorCode() != 0) break;
        got += static_cast<int64_t>(piece.size());
    }
    return got;
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

double MBps(double Seconds) { return static_cast<double>(kGiB) / Seconds / 1e6; }

// Lines "line NNNNNNN" ended by CR LF, Count of them, read with ReadLine.
double ReadLines(TServer& Server, int Count, bool ConvertLineEnd) {
    std::string block;
    char text[32];
    for (int i = 0; i < 4096; ++i) {
        std::snprintf(text, sizeof text, "line %07d\r\n", i);
        block += text;
    }
    const int64_t lineSize = 14;
    int64_t lines = 0;
    const double s = WithSocket(
        Server, block, lineSize * Count,
        [&](TTCPBlockSocket& Sock) {
            Sock.ConvertLineEnd = ConvertLineEnd;
            for (int i = 0; i < Count; ++i) {
                const std::string line = Sock.ReadLine(kTimeout);
                if (Sock.LastErrorCode() != 0 || line.size() != 12) break;
                ++lines;
            }
            return lines * lineSize;
        },
        "ReadLine");
    return s;
}

// One line of Size bytes ended by CR LF, arriving in many packets, read with one ReadLine.
double ReadLongLine(TServer& Server, int64_t Size, bool ConvertLineEnd) {
    return WithSocket(
        Server, Filler(1 << 20), Size,
        [&](TTCPBlockSocket& Sock) {
            Sock.ConvertLineEnd = ConvertLineEnd;
            const std::string line = Sock.ReadLine(kTimeout);
            return Sock.LastErrorCode() == 0 ? static_cast<int64_t>(line.size()) : -1;
        },
        "ReadLine (long line)", "\r\n");
}

}  // namespace

int main() {
    TSocketModuleScope modules;
    TServer server;
    const std::string block = Filler(1 << 20);

    std::printf("receive path, 1 GiB per run over loopback, %d alternating rounds (median)\n", kRounds);
    std::vector<double> plain, stream, available;
    for (int r = 0; r < kRounds; ++r) {
        plain.push_back(PlainRecv(server, block));
        stream.push_back(WithSocket(server, block, kGiB, ReadToStreamBody, "ReadToStream"));
        available.push_back(WithSocket(server, block, kGiB, ReadAvailableBody, "ReadAvailable"));
    }
    const double p = MBps(Median(plain)), s = MBps(Median(stream)), a = MBps(Median(available));
    std::printf("  plain recv loop (64 KiB)   %8.0f MB/s\n", p);
    std::printf("  ReadToStream (memory)      %8.0f MB/s   ratio %.2f (target >= 0.80)\n", s, s / p);
    std::printf("  ReadAvailable loop         %8.0f MB/s   ratio %.2f (target >= 0.80)\n", a, a / p);

    std::printf("ReadLine over short lines (14 bytes each)\n");
    for (bool convert : {true, false}) {
        const double t1 = ReadLines(server, 1000000, convert);
        const double t2 = ReadLines(server, 2000000, convert);
        std::printf("  %s: 1,000,000 lines %.3f s (%.0f ns/line), 2,000,000 lines %.3f s (%.0f ns/line), time ratio %.2f (linear: 2.00)\n",
                    convert ? "any line end" : "CR LF only  ", t1, t1 * 1e9 / 1e6, t2, t2 * 1e9 / 2e6, t2 / t1);
    }
    std::printf("ReadLine over one long line arriving in many packets\n");
    for (bool convert : {true, false}) {
        const double t1 = ReadLongLine(server, int64_t(64) << 20, convert);
        const double t2 = ReadLongLine(server, int64_t(128) << 20, convert);
        std::printf("  %s: 64 MiB line %.3f s, 128 MiB line %.3f s, time ratio %.2f (linear: 2.00)\n",
                    convert ? "any line end" : "CR LF only  ", t1, t2, t2 / t1);
    }
    return 0;
}
