// SPDX-License-Identifier: MIT
// Benchmark of the check command beside curl, against one nginx on loopback: lists of URLs
// that each redirect once and then answer 200, checked with -j 32; beside xargs -P 32 running
// one curl per URL, and beside curl's own parallel mode (with --http1.1 on our side, so a
// worker keeps its connection), and over HTTP/2 with TLS beside curl's parallel mode
// multiplexing on one connection (--http2 on both sides). Also the peak memory of a
// 100,000-URL run, and how the time grows from 1,000 to 10,000 to 100,000 URLs. With the
// argument "latency": the same lists at 100 ms per answer, against a delay server of the
// benchmark's own (bench/delay_server.h), check -j 2048 beside curl's parallel mode at its
// largest and xargs -P 256 curl.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/delay_server.h"
#include "tests/support/nginx_server.h"
#include "tests/tls/tls_support.h"

using namespace hopcheck;
using Clock = std::chrono::steady_clock;

namespace {

const char* kConfig = R"(
  server {
    listen 127.0.0.1:@PORT0@;
    root @ROOT@;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    location ~ ^/r/(\d+)$ { return 302 /ok/$1; }
    location /ok/ { default_type text/plain; return 200 "ok\n"; }
  }
  server {
    listen 127.0.0.1:@PORT1@ ssl http2;
    ssl_certificate @CERT@;
    ssl_certificate_key @KEY@;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    location ~ ^/r/(\d+)$ { return 302 /ok/$1; }
    location /ok/ { default_type text/plain; return 200 "ok\n"; }
  }
)";

// kConfig with the test certificate's files in place.
std::string Config(const test::TTestCerts& Certs) {
    std::string config = kConfig;
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@CERT@", Certs.ServerCert},
                                      std::pair<std::string, std::string>{"@KEY@", Certs.ServerKey}})
        config.replace(config.find(mark), mark.size(), value);
    return config;
}

// The same fields as the check command's columns, as far as curl has them.
const char* kCurlFormat = "%{url}\\t%{exitcode}\\t%{response_code}\\t%{num_redirects}\\t%{url_effective}\\t%{time_total}\\t%{errormsg}\\n";

using TOutcome = bench::TRunOutcome;

// Runs Command with its output into Out (its errors beside it, in Out + ".err").
TOutcome Run(const std::string& Command, const std::string& Out) { return bench::RunMeasured(Command, Out, Out + ".err"); }

// Lines of Path.
long CountLines(const std::string& Path) {
    std::ifstream in(Path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

// The best of Runs, each also checking that Lines lines came out.
TOutcome Best(int Runs, const std::string& Command, const std::string& Out, long Lines) {
    TOutcome best;
    best.Seconds = 1e300;
    bool allOk = true;
    for (int i = 0; i < Runs; ++i) {
        TOutcome o = Run(Command, Out);
        o.Ok = o.Ok && CountLines(Out) == Lines;
        allOk = allOk && o.Ok;
        if (o.Seconds < best.Seconds)
            best = o;
    }
    best.Ok = allOk;
    return best;
}

void Report(const char* What, const TOutcome& Ours, const TOutcome& Theirs, double Target) {
    const double ratio = Ours.Seconds / Theirs.Seconds;
    std::printf("%-44s hopcheck %7.3f s%s   other %7.3f s%s   ratio %.3f (target <= %.2f) %s\n", What, Ours.Seconds,
                Ours.Ok ? "" : " (FAILED)", Theirs.Seconds, Theirs.Ok ? "" : " (FAILED)", ratio, Target,
                ratio <= Target && Ours.Ok && Theirs.Ok ? "ok" : "MISSED");
}

std::string Quoted(const std::string& Text) { return "'" + Text + "'"; }

// At real latency: a server of the benchmark's own answering every request after 100 ms,
// pinned to the first half of the processors, the clients to the other half; 10,000 URLs
// (302 then 200) checked by check -j 2048, curl -Z --parallel-max 300 and xargs -P 256
// curl; then the growth of check from 1,000 URLs to Largest.
void RunLatency(const std::string& Dir, const std::string& Cli, int Largest) {
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    const int half = cpus / 2 < 1 ? 1 : cpus / 2;
    bench::TDelayServer server(100, half < 4 ? half : 4, 0, half - 1);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string pin = cpus >= 2 ? "taskset -c " + std::to_string(half) + "-" + std::to_string(cpus - 1) + " " : "";
    const auto writeLists = [&](int N) {
        std::ofstream list(Dir + "/late" + std::to_string(N));
        std::ofstream config(Dir + "/late" + std::to_string(N) + ".curl");
        for (int i = 0; i < N; ++i) {
            list << base << "/r/" << i << "\n";
            if (N <= 10000) config << "url = \"" << base << "/r/" << i << "\"\noutput = \"/dev/null\"\n";
        }
    };
    writeLists(10000);
    const std::string out = Dir + "/late.out";
    const std::string list = Quoted(Dir + "/late10000");
    std::printf("\nat 100 ms per answer: 10,000 URLs, each 302 then 200; server on processors 0-%d, clients on %d-%d\n",
                half - 1, half, cpus - 1);
    // The best of three for the two parallel runs; xargs, ten times slower, once.
    uint64_t accepted = server.Accepted();
    const TOutcome ours = Best(3, pin + Quoted(Cli) + " check -j 2048 " + list, out, 10000);
    const uint64_t oursConnections = (server.Accepted() - accepted) / 3;
    // With --http1.1 the workers hand their connections on: far fewer connections.
    accepted = server.Accepted();
    const TOutcome kept = Best(3, pin + Quoted(Cli) + " check -j 2048 --http1.1 " + list, out, 10000);
    const uint64_t keptConnections = (server.Accepted() - accepted) / 3;
    const TOutcome parallel =
        Best(3, pin + "curl -s -Z --parallel-max 300 -L -w " + Quoted(kCurlFormat) + " -K " + Quoted(Dir + "/late10000.curl"),
             out, 10000);
    const TOutcome xargs =
        Best(1, pin + "xargs -P 256 -n 1 curl -s -o /dev/null -L -w " + Quoted(kCurlFormat) + " < " + list, out, 10000);
    const auto line = [](const char* What, const TOutcome& O) {
        std::printf("  %-34s %7.2f s  %7.0f URLs/s  peak %6.1f MB%s\n", What, O.Seconds, 10000 / O.Seconds,
                    O.PeakKiB / 1024.0, O.Ok ? "" : " (FAILED)");
    };
    line("check -j 2048", ours);
    line("check -j 2048 --http1.1", kept);
    std::printf("  connections per run: check %llu, check --http1.1 %llu\n",
                static_cast<unsigned long long>(oursConnections), static_cast<unsigned long long>(keptConnections));
    line("curl -Z --parallel-max 300", parallel);
    line("xargs -P 256 curl", xargs);
    const double ratio = parallel.Seconds / ours.Seconds;
    if (cpus >= 8)
        std::printf("  check %.1fx the URLs per second of curl -Z (target >= 5x on 8 processors or more) %s\n", ratio,
                    ratio >= 5 && ours.Ok && parallel.Ok ? "ok" : "MISSED");
    else
        std::printf("  check %.1fx the URLs per second of curl -Z (%d processors: no target)\n", ratio, cpus);
    std::printf("  growth of check -j 2048:\n");
    double first = 0;
    for (int n = 1000; n <= Largest; n *= 10) {
        if (n != 10000) writeLists(n);
        const TOutcome o = Best(1, pin + Quoted(Cli) + " check -j 2048 " + Quoted(Dir + "/late" + std::to_string(n)), out, n);
        if (n == 1000) first = o.Seconds;
        std::printf("    %8d URLs  %8.2f s  %8.0f URLs/s  x%.1f of 1,000  peak %6.1f MB%s\n", n, o.Seconds, n / o.Seconds,
                    o.Seconds / first, o.PeakKiB / 1024.0, o.Ok ? "" : " (FAILED)");
    }
    std::printf("  the server answered %llu requests\n", static_cast<unsigned long long>(server.Answered()));
}

}  // namespace

int main(int argc, char** argv) {
    // "latency [LARGEST]": the run at 100 ms per answer alone (growth up to LARGEST URLs,
    // 1,000,000 by default).
    if (argc > 1 && std::string(argv[1]) == "latency") {
        char dirTemplate[] = "/tmp/hopcheck-bench-XXXXXX";
        const std::string dir = ::mkdtemp(dirTemplate);
        RunLatency(dir, HOPCHECK_CLI_PATH, argc > 2 ? std::atoi(argv[2]) : 1000000);
        return std::system(("rm -rf " + Quoted(dir)).c_str()) == 0 ? 0 : 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (test::TNginxServer::Binary().empty() || ::access("/usr/bin/curl", X_OK) != 0 ||
        ::access("/usr/bin/xargs", X_OK) != 0) {
        std::printf("bench_check needs nginx, curl and xargs (scripts/deps.sh test installs them)\n");
        return 1;
    }
    const test::TTestCerts& certs = test::TestCerts();
    if (!certs.Error.empty()) {
        std::printf("test certificates: %s\n", certs.Error.c_str());
        return 1;
    }
    test::TNginxServer server(Config(certs), 2);
    if (!server.Start()) {
        std::printf("nginx did not start: %s\n", server.Error().c_str());
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string tlsBase = "https://localhost:" + std::to_string(server.Port(1));
    const std::string dir = server.Dir();
    const std::string cli = HOPCHECK_CLI_PATH;

    // Lists of 1,000, 10,000 and 100,000 URLs, for the check command (one per line) and
    // for curl's parallel mode (a config of url and output pairs).
    const int sizes[] = {1000, 10000, 100000};
    for (const int n : sizes) {
        std::ofstream list(dir + "/urls" + std::to_string(n));
        std::ofstream config(dir + "/urls" + std::to_string(n) + ".curl");
        for (int i = 0; i < n; ++i) {
            list << base << "/r/" << i << "\n";
            config << "url = \"" << base << "/r/" << i << "\"\noutput = \"/dev/null\"\n";
        }
    }
    // The same 10,000 over https, for HTTP/2.
    {
        std::ofstream list(dir + "/tls10000");
        std::ofstream config(dir + "/tls10000.curl");
        for (int i = 0; i < 10000; ++i) {
            list << tlsBase << "/r/" << i << "\n";
            config << "url = \"" << tlsBase << "/r/" << i << "\"\noutput = \"/dev/null\"\n";
        }
    }
    const std::string out = dir + "/out";
    auto check = [&](int N, const std::string& Options) {
        return Quoted(cli) + " check -j 32 " + Options + " " + Quoted(dir + "/urls" + std::to_string(N));
    };

    // Warm both programs and the server once.
    Run(check(1000, ""), out);
    Run("curl -s -o /dev/null " + base + "/r/0", out);

    std::printf("10,000 URLs, each 302 then 200, 32 at a time; best of %d runs\n", rounds);
    const TOutcome ours = Best(rounds, check(10000, ""), out, 10000);
    const TOutcome xargs = Best(rounds,
                                "xargs -P 32 -n 1 curl -s -o /dev/null -L -w " + Quoted(kCurlFormat) + " < " +
                                    Quoted(dir + "/urls10000"),
                                out, 10000);
    Report("check vs xargs -P 32 curl -L", ours, xargs, 0.15);

    const TOutcome kept = Best(rounds, check(10000, "--http1.1"), out, 10000);
    const TOutcome parallel = Best(rounds,
                                   "curl -s -Z --parallel-max 32 -L -w " + Quoted(kCurlFormat) + " -K " +
                                       Quoted(dir + "/urls10000.curl"),
                                   out, 10000);
    Report("check --http1.1 vs curl -Z --parallel-max 32", kept, parallel, 1.0);

    // HTTP/2 over TLS: our workers' streams on one shared connection; curl multiplexing its
    // transfers on one connection as well.
    const std::string ca = Quoted(certs.CaFile);
    Run(Quoted(cli) + " --cacert " + ca + " --http2 check -j 32 " + Quoted(dir + "/urls1000"), out);
    const TOutcome h2 = Best(rounds, Quoted(cli) + " --cacert " + ca + " --http2 check -j 32 " + Quoted(dir + "/tls10000"),
                             out, 10000);
    const TOutcome curlH2 = Best(rounds,
                                 "curl -s -Z --http2 --parallel-max 32 --cacert " + ca + " -L -w " + Quoted(kCurlFormat) +
                                     " -K " + Quoted(dir + "/tls10000.curl"),
                                 out, 10000);
    Report("check --http2 vs curl -Z --http2 (https)", h2, curlH2, 1.0);

    std::printf("\ngrowth, -j 32 (best of %d)\n", rounds);
    for (const char* options : {"", "--http1.1"}) {
        double first = 0;
        for (const int n : sizes) {
            const TOutcome o = Best(n == 100000 ? 1 : rounds, check(n, options), out, n);
            if (n == sizes[0])
                first = o.Seconds;
            std::printf("  %-10s %6d URLs  %7.3f s  %8.0f URLs/s  x%.1f of 1,000  peak %6.1f MB%s\n",
                        *options ? options : "(1.0)", n, o.Seconds, n / o.Seconds, o.Seconds / first,
                        o.PeakKiB / 1024.0, o.Ok ? "" : " (FAILED)");
            if (n == 100000)
                std::printf("  %-10s peak memory for 100,000 URLs: %.1f MB (target < 100 MB) %s\n", "",
                            o.PeakKiB / 1024.0, o.PeakKiB < 100 * 1024 && o.Ok ? "ok" : "MISSED");
        }
    }

    // A million lines that are no URL: the reader, the window and the output alone.
    {
        std::ofstream list(dir + "/million");
        for (int i = 0; i < 1000000; ++i)
            list << "line " << i << " is no URL\n";
    }
    Run(Quoted(cli) + " check -j 32 " + Quoted(dir + "/million"), out);  // status 1: none is a URL
    const TOutcome million = Run(Quoted(cli) + " check -j 32 " + Quoted(dir + "/million"), out);
    std::printf("\n1,000,000 lines that are no URL: %.3f s, peak %.1f MB, %ld lines out\n", million.Seconds,
                million.PeakKiB / 1024.0, CountLines(out));
    return 0;
}
