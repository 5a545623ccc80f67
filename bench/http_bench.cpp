// SPDX-License-Identifier: MIT
// Benchmark of the HTTP client beside curl, against one nginx on loopback: a 1 GiB body by
// length into Document, and 2000 small GETs over one kept connection ("1.1") and with a
// connection each ("1.0"). Prints each pair of wall times and their ratio.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "http/httpclient.h"
#include "socket/blocksocket_module.h"
#include "tests/support/nginx_server.h"

using namespace hopcheck;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSmallCount = 2000;
constexpr uint64_t kBigSize = 1ull << 30;

double Seconds(const std::function<bool()>& Work, bool& Ok) {
    const auto t0 = Clock::now();
    Ok = Work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best of Runs wall times; Ok only when every run succeeded.
double Best(int Runs, const std::function<bool()>& Work, bool& Ok) {
    double best = 1e300;
    Ok = true;
    for (int i = 0; i < Runs; ++i) {
        bool ok = false;
        const double s = Seconds(Work, ok);
        Ok = Ok && ok;
        if (s < best) best = s;
    }
    return best;
}

// The best wall times of A and B over Rounds rounds that alternate them, so that a drift of
// the machine's speed during the run falls on both alike.
void BestAlternating(int Rounds, const std::function<bool()>& A, double& BestA, bool& OkA, const std::function<bool()>& B,
                     double& BestB, bool& OkB) {
    BestA = BestB = 1e300;
    OkA = OkB = true;
    for (int i = 0; i < Rounds; ++i) {
        bool ok = false;
        BestA = std::min(BestA, Seconds(A, ok));
        OkA = OkA && ok;
        BestB = std::min(BestB, Seconds(B, ok));
        OkB = OkB && ok;
    }
}

bool Shell(const std::string& Command) { return std::system(Command.c_str()) == 0; }

void Report(const char* What, double Ours, bool OursOk, double Curl, bool CurlOk, double Target) {
    const double ratio = Ours / Curl;
    std::printf("%-40s hopcheck %8.3f s%s   curl %8.3f s%s   ratio %.2f (target <= %.1f) %s\n", What, Ours, OursOk ? "" : " (FAILED)",
                Curl, CurlOk ? "" : " (FAILED)", ratio, Target, ratio <= Target ? "ok" : "OVER");
}

}  // namespace

int main() {
    TSocketModuleScope modules;
    if (test::TNginxServer::Binary().empty() || ::access("/usr/bin/curl", X_OK) != 0) {
        std::printf("bench_http needs nginx and curl (scripts/deps.sh test installs them)\n");
        return 1;
    }
    test::TNginxServer server(bench::kKeptConnectionConfig);
    server.WriteFile("small.txt", "small file\n");
    server.WriteSizedFile("big.bin", kBigSize);
    if (!server.Start()) {
        std::printf("nginx did not start: %s\n", server.Error().c_str());
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    // The server on one processor, the clients (this process and the curl runs it starts) on
    // another: both sides of every comparison then run under the same conditions.
    bench::PinServerAndClient(server);

    // The 2000 URLs for one curl run.
    const std::string list = server.Dir() + "/urls.curl";
    {
        std::ofstream out(list);
        for (int i = 0; i < kSmallCount; ++i) out << "url = \"" << base << "/small.txt\"\noutput = \"/dev/null\"\n";
    }

    bool ok = false, curlOk = false;
    // Warm the page cache and both programs once.
    Shell("curl -s -o /dev/null " + base + "/big.bin");

    double big = 0, bigCurl = 0;
    BestAlternating(
        5,
        [&] {
            THTTPSend http;
            return http.PerformRequest("GET", base + "/big.bin") && http.ResultCode() == 200 &&
                   http.Document().Size() == static_cast<int64_t>(kBigSize);
        },
        big, ok, [&] { return Shell("curl -s -o /dev/null " + base + "/big.bin"); }, bigCurl, curlOk);
    Report("1 GiB by length into Document", big, ok, bigCurl, curlOk, 1.2);
    // curl above keeps nothing; these two show what keeping 1 GiB in memory costs by itself.
    const std::string shm = "/dev/shm/hopcheck-bench-http-" + std::to_string(::getpid());
    const double bigShm = Best(3, [&] { return Shell("curl -s -o " + shm + " " + base + "/big.bin && rm -f " + shm); }, curlOk);
    Report("  same, curl keeping it in /dev/shm", big, ok, bigShm, curlOk, 1.2);
    bool fillOk = true;
    const double fill = Best(3, [&] {
        TMemoryStream m;
        std::string piece(1 << 20, 'x');
        for (uint64_t i = 0; i < kBigSize; i += piece.size()) m.Write(piece.data(), piece.size());
        return m.Size() == static_cast<int64_t>(kBigSize);
    }, fillOk);
    std::printf("  floor: filling a fresh 1 GiB memory stream without any network: %.3f s (%.2f x curl to /dev/null)\n", fill,
                fill / bigCurl);

    const auto smallRun = [&](const std::string& Protocol) {
        return [&, Protocol] {
            THTTPSend http;
            http.Protocol = Protocol;
            for (int i = 0; i < kSmallCount; ++i) {
                http.ResetRequest();
                if (!http.PerformRequest("GET", base + "/small.txt") || http.ResultCode() != 200 || http.Document().Size() != 11) return false;
            }
            return true;
        };
    };
    const double kept = Best(3, smallRun("1.1"), ok);
    const double keptCurl = Best(3, [&] { return Shell("curl -s -K " + list); }, curlOk);
    Report("2000 small GETs, \"1.1\", one connection", kept, ok, keptCurl, curlOk, 1.2);

    const double each = Best(3, smallRun("1.0"), ok);
    const double eachCurl = Best(3, [&] { return Shell("curl --http1.0 -s -K " + list); }, curlOk);
    Report("2000 small GETs, \"1.0\", a connection each", each, ok, eachCurl, curlOk, 1.2);
    return 0;
}
