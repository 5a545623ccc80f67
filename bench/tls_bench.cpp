// SPDX-License-Identifier: MIT
// Benchmark of https: a 1 GiB body over TLS from nginx on loopback, fetched by the HTTP
// client (server certificate checked against the test CA) and by curl with the same CA,
// side by side; prints both wall times and their ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "http/httpclient.h"
#include "socket/blocksocket_module.h"
#include "tests/tls/tls_support.h"

using namespace hopcheck;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kBigSize = 1ull << 30;
constexpr int kRuns = 3;

// The best of kRuns wall times; Ok only when every run succeeded.
double Best(const std::function<bool()>& Work, bool& Ok) {
    double best = 1e300;
    Ok = true;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        Ok = Work() && Ok;
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

bool Shell(const std::string& Command) { return std::system(Command.c_str()) == 0; }

}  // namespace

int main() {
    TSocketModuleScope modules;
    if (test::TNginxServer::Binary().empty() || ::access("/usr/bin/curl", X_OK) != 0) {
        std::printf("bench_tls needs nginx and curl (scripts/deps.sh test installs them)\n");
        return 1;
    }
    const test::TTestCerts& certs = test::TestCerts();
    if (!certs.Error.empty()) {
        std::printf("test certificates: %s\n", certs.Error.c_str());
        return 1;
    }
    auto server = test::MakeTlsNginx();
    server->WriteSizedFile("big.bin", kBigSize);
    if (!server->Start()) {
        std::printf("nginx did not start: %s\n", server->Error().c_str());
        return 1;
    }
    const std::string url = "https://localhost:" + std::to_string(server->Port(0)) + "/big.bin";
    const std::string curl = "curl -s -o /dev/null --cacert '" + certs.CaFile + "' " + url;

    Shell(curl);  // warms the page cache, nginx and the libraries
    bool ok = false, curlOk = false;
    const double ours = Best([&] {
        THTTPSend http;
        http.Sock().SSLCertCAFile = certs.CaFile;
        return http.PerformRequest("GET", url) && http.ResultCode() == 200 &&
               http.Document().Size() == static_cast<int64_t>(kBigSize);
    }, ok);
    const double theirs = Best([&] { return Shell(curl); }, curlOk);
    const double ratio = ours / theirs;
    const double mib = static_cast<double>(kBigSize) / (1 << 20);
    std::printf("%-34s hopcheck %7.3f s (%6.0f MiB/s)%s   curl %7.3f s (%6.0f MiB/s)%s   ratio %.2f (target <= 1.3) %s\n",
                "1 GiB over TLS into Document", ours, mib / ours, ok ? "" : " (FAILED)", theirs, mib / theirs,
                curlOk ? "" : " (FAILED)", ratio, ratio <= 1.3 ? "ok" : "OVER");
    return ok && curlOk ? 0 : 1;
}
