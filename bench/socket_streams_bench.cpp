// SPDX-License-Identifier: MIT
// Benchmark of the block socket's stream transfers and lookups beside plain system calls over
// loopback TCP: a 64 MiB sized stream sent and received, a stream read to the peer's close,
// and LookupHost / LookupPort against getaddrinfo. Prints each pair of times and their ratio,
// and the largest piece ever read from the sent stream (it must not pass SendMaxChunk).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_listener.h"
#include "socket/blocksocket.h"
#include "socket/blocksocket_module.h"
#include "tests/support/test_sockets.h"
#include "util/stream.h"

using namespace hopcheck;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kStreamSize = 64u << 20;
constexpr int kRuns = 3;
constexpr int kLookups = 20000;

using hopcheck::test::TStreamSocket;

// A memory stream that remembers the largest single read asked of it.
class TWatchedStream : public TMemoryStream {
public:
    // Never reset, so across several passes over the stream it holds the maximum of them all.
    size_t LargestRead = 0;
    // Records the size asked for, not the size delivered, so a short read near the end still
    // counts in full. Being an override, it also sees reads made through a reference to the base
    // stream.
    size_t Read(void* Buffer, size_t Count) override {
        LargestRead = std::max(LargestRead, Count);
        return TMemoryStream::Read(Buffer, Count);
    }
};

int Listener(uint16_t& Port) { return bench::ListenOnLoopback(0, 4, Port); }

// The caller owns the returned descriptor and closes it. Address and port go in as network byte
// order, hence htonl and htons.
int RawConnect(uint16_t Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Drains a connection to its close; answers the byte count.
size_t RawDrain(int Fd) {
    std::vector<char> buf(1 << 16);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(Fd, buf.data(), buf.size(), 0);
        // An orderly close (0) and an error (negative) both end the drain, so callers compare the
        // total with the size they expect.
        if (n <= 0) return total;
        total += static_cast<size_t>(n);
    }
}

// Gives up silently when a send fails; the receiving side's byte count is what shows a short
// transfer.
void RawSendAll(int Fd, const std::string& Data) {
    size_t off = 0;
    while (off < Data.size()) {
        // send may accept less than it is offered, so the offset advances by its result. With full
        // pieces, 67108864 bytes take 1024 sends of 65535 and a last one of 1024. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(Fd, Data.data() + off, std::min<size_t>(Data.size() - off, 65535), MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// One timed run: Peer works on the accepted connection in a thread, Client on this one.
double Exchange(const std::function<void(int)>& Peer, const std::function<bool(uint16_t)>& Client, bool& Ok) {
    uint16_t port = 0;
    // Listening starts before the thread does, so the client may connect before accept is reached:
    // the connection waits in the backlog.
    const int listener = Listener(port);
    std::thread peer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        Peer(fd);
        ::close(fd);
    });
    const auto t0 = Clock::now();
    Ok = Client(port) && Ok;
    // Joining before the clock is read makes the time run until the peer has finished too. A
    // sender's own calls can return while data still sits in kernel buffers. The thread also
    // borrows this function's locals by reference, so it must end before they do.
    peer.join();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(listener);
    return s;
}

// Takes the minimum, since interference from the rest of the machine only adds time. The starting
// value just has to exceed a real run's seconds.
double Best(const std::function<double(bool&)>& Run, bool& Ok) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) best = std::min(best, Run(Ok));
    return best;
}

void Line(const char* Name, double Ours, double Reference, double Bytes) {
    if (Bytes > 0)
        std::printf("%-34s ours %8.1f MB/s   plain %8.1f MB/s   time ratio %.2f\n", Name, Bytes / Ours / 1e6,
                    Bytes / Reference / 1e6, Ours / Reference);
    else
        std::printf("%-34s ours %8.2f us     plain %8.2f us     time ratio %.2f\n", Name, Ours * 1e6, Reference * 1e6,
                    Ours / Reference);
}

}  // namespace

int main() {
    // Declared first, so it is destroyed last, after the sockets made in main.
    TSocketModuleScope modules;
    std::string data(kStreamSize, '\0');
    // The product is formed before the shift and the cast keeps the low byte: i = 0, 1, 2, 3 give
    // 0, 16, 32, 49.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131u >> 3);
    bool ok = true;
    size_t largestRead = 0;

    // Sending a sized stream, beside a plain send loop of the same pieces. The stream is
    // filled before the clock starts.
    TWatchedStream source;
    source.Write(data.data(), data.size());
    const double sendOurs = Best(
        [&](bool& Ok) {
            // The extra 4 bytes are the length prefix that goes out ahead of the data: 67108868 in
            // all.
            return Exchange([&](int Fd) { Ok = RawDrain(Fd) == data.size() + 4 && Ok; },
                            [&](uint16_t Port) {
                                TStreamSocket s;
                                s.ConnectTo("127.0.0.1", std::to_string(Port));
                                // The stream is shared by all runs, and filling it or sending it
                                // leaves the position at the end.
                                source.SeekToStart();
                                s.SendSizedStream(source);
                                largestRead = std::max(largestRead, source.LargestRead);
                                // Taken before the connection is closed, so it reports on the
                                // transfer itself.
                                const bool good = s.LastErrorCode() == 0;
                                s.CloseConnection();
                                return good;
                            },
                            Ok);
        },
        ok);
    const double sendPlain = Best(
        [&](bool& Ok) {
            return Exchange([&](int Fd) { Ok = RawDrain(Fd) == data.size() && Ok; },
                            [&](uint16_t Port) {
                                const int fd = RawConnect(Port);
                                RawSendAll(fd, data);
                                ::close(fd);
                                // The plain sender has no verdict of its own; the peer's byte
                                // count above decides, here without a prefix.
                                return true;
                            },
                            Ok);
        },
        ok);

    // Receiving a sized stream (network order) and a stream to the peer's close.
    std::string prefixed = std::string("\0\0\0\0", 4) + data;
    // 67108864 is 0x04000000, so the prefix bytes on the wire are 04 00 00 00.
    const uint32_t lengthNet = htonl(static_cast<uint32_t>(data.size()));
    std::memcpy(&prefixed[0], &lengthNet, 4);
    // Both sides receive into memory that already has room for the whole stream.
    TMemoryStream target;
    target.SetSize(static_cast<int64_t>(data.size()));
    std::string plainTarget(data.size(), '\0');
    // Sized picks both what the peer sends and how it is read. Without a prefix, only the peer's
    // close, made by Exchange once the sending is done, marks the end.
    const auto receiveOurs = [&](bool Sized) {
        return Best(
            [&](bool& Ok) {
                return Exchange([&](int Fd) { RawSendAll(Fd, Sized ? prefixed : data); },
                                [&](uint16_t Port) {
                                    TStreamSocket s;
                                    s.ConnectTo("127.0.0.1", std::to_string(Port));
                                    // Rewinding makes each run overwrite the same memory, and lets
                                    // the final position serve as the count of bytes received.
                                    target.SeekToStart();
                                    if (Sized) {
                                        s.ReadSizedStreamNet(target, 5000);
                                    } else {
                                        s.ReadStreamToEnd(target, 5000);
                                    }
                                    // A sized read stops at its known length and must leave no
                                    // error. A read to the end runs into the peer's close, which
                                    // the socket reports as 10054, so there that code is the
                                    // expected result.
                                    const bool good = target.Position() == static_cast<int64_t>(data.size()) &&
                                                      (Sized ? s.LastErrorCode() == 0 : s.LastErrorCode() == 10054);
                                    s.CloseConnection();
                                    return good;
                                },
                                Ok);
            },
            ok);
    };
    const double readSized = receiveOurs(true);
    const double readToEnd = receiveOurs(false);
    // This one figure is the reference for both receiving lines of the report.
    const double receivePlain = Best(
        [&](bool& Ok) {
            return Exchange([&](int Fd) { RawSendAll(Fd, data); },
                            [&](uint16_t Port) {
                                const int fd = RawConnect(Port);
                                size_t got = 0;
                                for (;;) {
                                    // Once the target is full the length asked for is 0, recv
                                    // returns 0 and the loop ends without waiting for the close.
                                    const ssize_t n = ::recv(fd, &plainTarget[got], std::min<size_t>(plainTarget.size() - got, 65535), 0);
                                    if (n <= 0) break;
                                    got += static_cast<size_t>(n);
                                }
                                ::close(fd);
                                return got == data.size();
                            },
                            Ok);
        },
        ok);

    // Lookups: the socket's wrappers beside getaddrinfo itself.
    const auto perCall = [](const std::function<void()>& Call) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kLookups; ++i) Call();
        // The mean over all calls in seconds, unlike the transfers, which report their best run.
        return std::chrono::duration<double>(Clock::now() - t0).count() / kLookups;
    };
    TStreamSocket s;
    std::vector<std::string> list;
    const double hostOurs = perCall([&] { s.LookupHost("localhost", list); });
    const double portOurs = perCall([&] { s.LookupPort("http"); });
    const auto rawLookup = [](const char* Host, const char* Service) {
        addrinfo hints{};
        // Fixing the socket type and protocol keeps getaddrinfo from listing the same address once
        // for each type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // Without a host, the passive flag asks for the wildcard address; only the service's port
        // matters then.
        if (!Host) hints.ai_flags = AI_PASSIVE;
        addrinfo* r = nullptr;
        if (::getaddrinfo(Host, Service, &hints, &r) == 0) {
            char host[NI_MAXHOST];
            // Only a host lookup turns its addresses into text. NI_NUMERICHOST formats them
            // without a reverse name query, and the text is discarded because only the time
            // counts.
            for (addrinfo* a = r; a && Host; a = a->ai_next)
                ::getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
            ::freeaddrinfo(r);
        }
    };
    const double hostPlain = perCall([&] { rawLookup("localhost", nullptr); });
    const double portPlain = perCall([&] { rawLookup(nullptr, "http"); });

    std::printf("stream of %zu MiB over loopback TCP, best of %d runs\n", kStreamSize >> 20, kRuns);
    Line("SendSizedStream", sendOurs, sendPlain, static_cast<double>(data.size()));
    Line("ReadSizedStreamNet", readSized, receivePlain, static_cast<double>(data.size()));
    Line("ReadStreamToEnd", readToEnd, receivePlain, static_cast<double>(data.size()));
    Line("LookupHost(localhost)", hostOurs, hostPlain, 0);
    Line("LookupPort(http)", portOurs, portPlain, 0);
    std::printf("largest piece read from the sent stream: %zu bytes (SendMaxChunk 65535)\n", largestRead);
    std::printf("all transfers complete: %s\n", ok && largestRead <= 65535 ? "yes" : "NO");
    // The exit status depends on complete transfers and on the piece limit; a slow ratio is
    // printed but does not fail the run.
    return ok && largestRead <= 65535 ? 0 : 1;
}
