// SPDX-License-Identifier: MIT
// Benchmark of the command-line twin beside curl, both as a user runs them: the "html" report
// of bodies from 1 KiB to 1 GiB (by length from nginx, over https from nginx, over HTTP/2 at
// 100 MiB, and chunked from a chunking server of this benchmark's own) against "curl -s URL", "headers1"
// against "curl -s -o /dev/null", every output going to /dev/null, and "html -o FILE" against
// "curl -s -o FILE". Both programs run in
// pairs of alternating rounds; each figure is the median of the rounds' ratios, beside the
// peak memory (max RSS) of each program. The servers run on one processor, the clients on
// another ("HOPCHECK_BENCH_CPUS=server,client" picks them; by default the last two).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "socket/blocksocket_module.h"
#include "util/stream.h"
#include "tests/support/nginx_server.h"
#include "tests/tls/tls_support.h"

using namespace hopcheck;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
constexpr size_t kChunk = 16 * 1024;  // the chunking server's chunk size

int gServerCpu = -1, gClientCpu = -1;

// One run of a program: its wall time, its max RSS and whether it ended with status 0.
struct TRun {
    double seconds = 0;
    double maxRssMiB = 0;
    bool ok = false;
};

// Runs Args with standard output and standard error on /dev/null.
TRun Spawn(const std::vector<std::string>& Args) {
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    TRun run;
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.maxRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The figures of one comparison over its rounds.
struct TPair {
    double ratio = 0;          // median of the rounds' ratios
    double spread = 0;         // (largest - smallest ratio) / median: how noisy it was
    double ours = 0, curl = 0;  // median wall times
    double oursRss = 0, curlRss = 0;  // largest max RSS, MiB
    bool ok = true;
};

// Rounds of A and B in turn, the one starting changing every round.
TPair Compare(int Rounds, const std::function<TRun()>& A, const std::function<TRun()>& B) {
    std::vector<double> ratios, as, bs;
    TPair pair;
    for (int i = 0; i < Rounds; ++i) {
        TRun a, b;
        if (i % 2 == 0) {
            a = A();
            b = B();
        } else {
            b = B();
            a = A();
        }
        pair.ok = pair.ok && a.ok && b.ok;
        ratios.push_back(a.seconds / b.seconds);
        as.push_back(a.seconds);
        bs.push_back(b.seconds);
        pair.oursRss = std::max(pair.oursRss, a.maxRssMiB);
        pair.curlRss = std::max(pair.curlRss, b.maxRssMiB);
    }
    pair.ratio = bench::Median(ratios);
    pair.spread = (*std::max_element(ratios.begin(), ratios.end()) - *std::min_element(ratios.begin(), ratios.end())) / pair.ratio;
    pair.ours = bench::Median(as);
    pair.curl = bench::Median(bs);
    return pair;
}

TPair Compare(int Rounds, const std::vector<std::string>& A, const std::vector<std::string>& B) {
    return Compare(Rounds, [&] { return Spawn(A); }, [&] { return Spawn(B); });
}

std::string SizeName(uint64_t Size) {
    if (Size >= kGiB) return std::to_string(Size / kGiB) + " GiB";
    if (Size >= kMiB) return std::to_string(Size / kMiB) + " MiB";
    return std::to_string(Size / kKiB) + " KiB";
}

// Prints one comparison; Target 0 shows the ratio without a target.
bool Report(const std::string& What, const TPair& P, double Target, uint64_t Body, double RssTarget) {
    const double bodyMiB = static_cast<double>(Body) / kMiB;
    bool met = P.ok && (Target == 0 || P.ratio <= Target);
    char rss[32] = "in process ";
    if (P.oursRss > 0) std::snprintf(rss, sizeof rss, "%7.1f MiB", P.oursRss);
    std::printf("%-30s ours %8.4f s %s   curl %8.4f s %6.1f MiB   ratio %.2f (spread %3.0f%%)", What.c_str(), P.ours, rss, P.curl,
                P.curlRss, P.ratio, 100 * P.spread);
    if (Target > 0) std::printf("  target <= %.2f", Target);
    if (RssTarget > 0) {
        met = met && P.oursRss <= RssTarget * bodyMiB;
        std::printf("  rss %.3f x body (<= %g)", P.oursRss / bodyMiB, RssTarget);
    }
    std::printf("%s%s\n", P.ok ? "" : "  FAILED RUN", Target > 0 || RssTarget > 0 ? (met ? "  ok" : "  OVER") : "");
    std::fflush(stdout);
    return met;
}

bool Shell(const std::string& Command) { return std::system(Command.c_str()) == 0; }

void PinTo(pid_t Pid, int Cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(Cpu, &set);
    ::sched_setaffinity(Pid, sizeof set, &set);
}

// nginx's master and its workers onto the server processor.
void PinNginx(const test::TNginxServer& Server) {
    Shell("m=$(cat '" + Server.Dir() + "/nginx.pid'); for p in $m $(pgrep -P $m); do taskset -pc " + std::to_string(gServerCpu) +
          " $p >/dev/null 2>&1; done");
}

// The body pattern of the sized files, so that every server sends the same bytes.
std::string Pattern(size_t Size) {
    std::string block(Size, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return block;
}

bool SendAll(int Fd, const char* Data, size_t Size) {
    while (Size > 0) {
        const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

// The chunking server: answers "GET /<bytes> HTTP/1.x" with that many bytes in chunks of
// kChunk bytes, under HTTP/1.0 and 1.1 alike, then closes. The frames of 64 chunks are made
// once and sent as one piece, so that serving costs the server next to nothing.
[[noreturn]] void ServeChunks(int Listen) {
    const std::string data = Pattern(kChunk);
    char sizeLine[32];
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", kChunk);
    const std::string frame = std::string(sizeLine) + data + "\r\n";
    constexpr int kFrames = 64;
    std::string frames;
    for (int i = 0; i < kFrames; ++i) frames += frame;
    for (;;) {
        const int fd = ::accept(Listen, nullptr, nullptr);
        if (fd < 0) continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        uint64_t left = std::strtoull(request.c_str() + std::min<size_t>(request.size(), 5), nullptr, 10);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        bool ok = SendAll(fd, head.data(), head.size());
        while (ok && left >= kChunk) {
            const uint64_t whole = std::min<uint64_t>(left / kChunk, kFrames);
            ok = SendAll(fd, frames.data(), static_cast<size_t>(whole) * frame.size());
            left -= whole * kChunk;
        }
        if (ok && left > 0) {
            std::snprintf(sizeLine, sizeof sizeLine, "%llx\r\n", static_cast<unsigned long long>(left));
            const std::string last = sizeLine + data.substr(0, static_cast<size_t>(left)) + "\r\n";
            ok = SendAll(fd, last.data(), last.size());
        }
        if (ok) SendAll(fd, "0\r\n\r\n", 5);
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }
}

// The processor time (user and system) that process Pid has used so far.
double CpuSeconds(pid_t Pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(Pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char* p = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (p) std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Starts the chunking server in a process of its own on the server processor; its port.
int StartChunkServer(pid_t& Pid) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    Pid = ::fork();
    if (Pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // it ends with the benchmark, however that ends
        PinTo(0, gServerCpu);
        ServeChunks(fd);
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// A TCP connection to 127.0.0.1:Port; -1 when it cannot be made.
int ConnectToLoopback(int Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(Port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// The chunking server's time for Size bytes to a reader that only drains the socket.
double DrainChunked(int Port, uint64_t Size, bool& Ok) {
    const auto t0 = Clock::now();
    const int fd = ConnectToLoopback(Port);
    uint64_t got = 0;
    if (fd >= 0) {
        const std::string request = "GET /" + std::to_string(Size) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        SendAll(fd, request.data(), request.size());
        // Spliced to /dev/null: the bytes never reach this process, so the reader costs
        // next to nothing and the time is the server's and the network's.
        int pipe[2];
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (::pipe2(pipe, O_CLOEXEC) == 0 && null >= 0) {
            for (ssize_t n; (n = ::splice(fd, nullptr, pipe[1], nullptr, 1 << 20, SPLICE_F_MOVE)) > 0;) {
                got += static_cast<uint64_t>(n);
                for (ssize_t left = n; left > 0;) {
                    const ssize_t m = ::splice(pipe[0], nullptr, null, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
                    if (m <= 0) break;
                    left -= m;
                }
            }
            ::close(pipe[0]);
            ::close(pipe[1]);
        }
        if (null >= 0) ::close(null);
    }
    if (fd >= 0) ::close(fd);
    Ok = got >= Size;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The floor of keeping a body: one GET of Path from 127.0.0.1:Port on a plain socket and a
// recv loop straight into a fresh memory stream (the same large-page memory as the
// client's document) until the server closes.
TRun RecvLoopIntoMemory(int Port, const std::string& Path, uint64_t Size) {
    TRun run;
    const auto t0 = Clock::now();
    const int fd = ConnectToLoopback(Port);
    TMemoryStream body;
    if (fd >= 0) {
        const std::string request = "GET " + Path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        SendAll(fd, request.data(), request.size());
        for (;;) {
            char* at = body.WriteSpace(size_t(4) << 20);
            const ssize_t n = ::recv(fd, at, size_t(4) << 20, 0);
            if (n <= 0) break;
            body.CommitWrite(static_cast<size_t>(n));
        }
    }
    if (fd >= 0) ::close(fd);
    run.ok = static_cast<uint64_t>(body.Size()) > Size;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return run;
}

int RoundsFor(uint64_t Size) { return Size >= kGiB ? 5 : Size >= 100 * kMiB ? 7 : Size >= kMiB ? 21 : 41; }

}  // namespace

int main() {
    if (const char* cpus = std::getenv("HOPCHECK_BENCH_CPUS")) std::sscanf(cpus, "%d,%d", &gServerCpu, &gClientCpu);
    if (gServerCpu < 0 || gClientCpu < 0) {
        // The last two processors: the other benchmarks pin to the first ones.
        const int count = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
        gServerCpu = count - 2;
        gClientCpu = count - 1;
    }
    if (test::TNginxServer::Binary().empty() || ::access("/usr/bin/curl", X_OK) != 0) {
        std::printf("bench_twin needs nginx and curl (scripts/deps.sh test installs them)\n");
        return 1;
    }
    const test::TTestCerts& certs = test::TestCerts();
    if (!certs.Error.empty()) {
        std::printf("test certificates: %s\n", certs.Error.c_str());
        return 1;
    }
    pid_t chunkPid = -1;
    const int chunkPort = StartChunkServer(chunkPid);
    if (chunkPort < 0) {
        std::printf("the chunking server could not listen\n");
        return 1;
    }
    if (std::getenv("HOPCHECK_BENCH_CHUNKS_ONLY")) {
        // Only the chunking server, for looking at one client by hand.
        std::printf("chunking server on http://127.0.0.1:%d/<bytes>\n", chunkPort);
        std::fflush(stdout);
        ::waitpid(chunkPid, nullptr, 0);
        return 0;
    }
    int status = 0;
    {
        TSocketModuleScope modules;
        test::TNginxServer server("  server {\n    listen 127.0.0.1:@PORT0@;\n    root @ROOT@;\n  }\n"
                                  "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n    server_name localhost;\n    ssl_certificate " +
                                      certs.ServerCert + ";\n    ssl_certificate_key " + certs.ServerKey + ";\n    root @ROOT@;\n  }\n"
                                  "  server {\n    listen 127.0.0.1:@PORT2@ ssl http2;\n    server_name localhost;\n    ssl_certificate " +
                                      certs.ServerCert + ";\n    ssl_certificate_key " + certs.ServerKey + ";\n    root @ROOT@;\n  }\n",
                                  3);
        const std::vector<uint64_t> sizes = {kKiB, kMiB, 100 * kMiB, kGiB};
        for (uint64_t size : sizes) server.WriteSizedFile("b" + std::to_string(size), size);
        if (!server.Start()) {
            std::printf("nginx did not start: %s\n", server.Error().c_str());
            ::kill(chunkPid, SIGKILL);
            return 1;
        }
        PinNginx(server);
        PinTo(0, gClientCpu);
        std::printf("servers on processor %d, clients on processor %d; medians of paired alternating rounds\n", gServerCpu, gClientCpu);

        const std::string cli = HOPCHECK_CLI_PATH;
        const std::string curl = "/usr/bin/curl";
        const std::string http = "http://127.0.0.1:" + std::to_string(server.Port(0)) + "/b";
        const std::string https = "https://localhost:" + std::to_string(server.Port(1)) + "/b";
        const std::string h2 = "https://localhost:" + std::to_string(server.Port(2)) + "/b";
        const std::string chunked = "http://127.0.0.1:" + std::to_string(chunkPort) + "/";
        // Warm the page cache, the servers and both programs.
        Spawn({curl, "-s", "-o", "/dev/null", http + std::to_string(kGiB)});
        Spawn({cli, "html", http + std::to_string(kGiB)});

        bool allMet = true;
        struct TGrowth {
            uint64_t size;
            double seconds, rss;
        };
        std::vector<TGrowth> growth;
        for (uint64_t size : sizes) {
            const std::string n = std::to_string(size);
            const int rounds = RoundsFor(size);
            const double target = size <= kKiB ? 0.30 : 1.0;
            const double rssTarget = size >= kGiB ? 1.1 : 0;
            std::printf("-- %s (%d rounds)\n", SizeName(size).c_str(), rounds);
            const TPair byLength = Compare(rounds, {cli, "html", http + n}, {curl, "-s", http + n});
            allMet = Report("html, by length", byLength, target, size, rssTarget) && allMet;
            growth.push_back({size, byLength.ours, byLength.oursRss});
            const double tlsTarget = size <= kKiB ? 0 : 1.0;  // a 1 KiB fetch is the handshake
            allMet = Report("html, https", Compare(rounds, {cli, "--cacert", certs.CaFile, "html", https + n},
                                                   {curl, "-s", "--cacert", certs.CaFile, https + n}),
                            tlsTarget, size, 0) &&
                     allMet;
            allMet = Report("html, chunked (16 KiB chunks)", Compare(rounds, {cli, "html", chunked + n}, {curl, "-s", chunked + n}),
                            size <= kKiB ? 0.30 : 1.0, size, 0) &&
                     allMet;
            if (size == 100 * kMiB) {
                // HTTP/2 over TLS on both sides (ALPN h2).
                allMet = Report("html, https, --http2", Compare(rounds, {cli, "--cacert", certs.CaFile, "--http2", "html", h2 + n},
                                                               {curl, "-s", "--http2", "--cacert", certs.CaFile, h2 + n}),
                                1.2, size, 0) &&
                         allMet;
            }
            if (size >= 100 * kMiB) {
                allMet = Report("headers1 vs curl -o /dev/null",
                                Compare(rounds, {cli, "headers1", http + n}, {curl, "-s", "-o", "/dev/null", http + n}),
                                size >= kGiB ? 0.9 : 0, size, rssTarget) &&
                         allMet;
                // -o FILE on both sides: the body streamed into a file, none of it held; at 1 GiB
                // at most 32 MiB of peak memory.
                const std::string out = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                        "/hopcheck-bench-output-" + std::to_string(::getpid());
                allMet = Report("html -o FILE vs curl -o FILE",
                                Compare(rounds, {cli, "-o", out, "html", http + n}, {curl, "-s", "-o", out, http + n}),
                                size >= kGiB ? 1.0 : 0, size, size >= kGiB ? 32.0 / 1024 : 0) &&
                         allMet;
                std::remove(out.c_str());
                // What keeping the body costs by itself, for comparison (no target).
                Report("  floor: recv loop into memory", Compare(rounds, [&] { return RecvLoopIntoMemory(server.Port(0), "/b" + n, size); },
                                                                 [&] { return Spawn({curl, "-s", "-o", "/dev/null", http + n}); }),
                       0, size, 0);
            }
        }

        // The chunking server alone: its time for 1 GiB to a reader that parses and copies
        // nothing, beside both clients' wall times for the same GiB.
        {
            std::vector<double> serves, drains, ours, theirs;
            bool ok = true;
            for (int i = 0; i < 3; ++i) {
                bool drained = false;
                const double before = CpuSeconds(chunkPid);
                drains.push_back(DrainChunked(chunkPort, kGiB, drained));
                serves.push_back(CpuSeconds(chunkPid) - before);
                ok = ok && drained;
                ours.push_back(Spawn({cli, "html", chunked + std::to_string(kGiB)}).seconds);
                theirs.push_back(Spawn({curl, "-s", chunked + std::to_string(kGiB)}).seconds);
            }
            const double drain = bench::Median(drains);
            const double faster = std::min(bench::Median(ours), bench::Median(theirs)) / drain;
            const bool met = ok && faster >= 2.0;
            allMet = met && allMet;
            std::printf("chunking server, 1 GiB to a reader splicing to /dev/null: %.3f s (%.3f s of its processor time); clients: ours "
                        "%.3f s, curl %.3f s: it serves %.1f x as fast as the faster client (target >= 2)%s\n",
                        drain, bench::Median(serves), bench::Median(ours), bench::Median(theirs), faster, met ? "  ok" : "  OVER");
        }

        // Growth from 1 MiB to 1 GiB: time and memory per MiB of body.
        std::printf("growth of html by length (time per MiB, max RSS per MiB of body):\n");
        for (const TGrowth& g : growth) {
            if (g.size < kMiB) continue;
            const double mib = static_cast<double>(g.size) / kMiB;
            std::printf("  %-8s %8.4f s  %9.5f s/MiB   %8.1f MiB  %6.3f x body\n", SizeName(g.size).c_str(), g.seconds, g.seconds / mib,
                        g.rss, g.rss / mib);
        }
        status = allMet ? 0 : 2;
        std::printf("%s\n", allMet ? "every target met" : "some target not met");
    }
    ::kill(chunkPid, SIGKILL);
    ::waitpid(chunkPid, nullptr, 0);
    return status;
}
