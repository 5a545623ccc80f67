// SPDX-License-Identifier: MIT
// What the hop recorder costs. Against one nginx on loopback: 2000 sequential GETs with one
// client over a kept connection ("1.1"), once with the recorder filling a record per
// exchange and once without, in alternating rounds (the order swapped every round). Prints
// the median of the per-round ratios (on / off) against its target, and the recorder's cost
// per hop in microseconds: from the rounds' time difference, and measured alone by replaying
// one exchange's events into the recorder.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/core/hopobserver.h"
#include "app/hops/hoprecorder.h"
#include "bench/bench_support.h"
#include "http/httpclient.h"
#include "socket/blocksocket_module.h"
#include "tests/support/nginx_server.h"

using namespace hopcheck;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGets = 2000;
constexpr int kRounds = 31;
constexpr double kTarget = 1.05;

// 2000 GETs with one client, each with a record when Recorder is set; seconds, or < 0 on a
// failed exchange. Each GET is a chain of its own, as a command or a bulk check sees it: its
// record is looked at and dropped before the next one.
double Run(const std::string& Url, THopRecorder* Recorder) {
    THTTPSend http;
    http.Protocol = "1.1";
    TFetchOptions options;
    if (Recorder) options.Observers.push_back(Recorder);
    const auto t0 = Clock::now();
    for (int i = 0; i < kGets; ++i) {
        http.ResetRequest();
        if (Recorder) Recorder->BeginHop(http, Url);
        bool ok;
        {
            // As the fetch routines watch an exchange.
            const TExchangeHooks hooks(http, Url, options);
            ok = http.PerformRequest("GET", Url);
        }
        if (Recorder) {
            Recorder->EndHop(http, ok, TRedirectDecision());
            if (Recorder->Hops().size() != 1 || Recorder->Hops()[0].Status != 200) return -1;
            Recorder->Clear();
        }
        if (!ok || http.ResultCode() != 200 || http.Document().Size() != 11) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The recorder alone: one kept-connection exchange's events and steps replayed into it,
// microseconds per hop.
double ReplayMicroseconds(const std::string& Url) {
    THTTPSend http;
    http.Protocol = "1.1";
    if (!http.PerformRequest("GET", Url)) return -1;
    THopRecorder recorder;
    TFetchOptions options;
    options.Observers.push_back(&recorder);
    constexpr int kReplays = 200000;
    const auto t0 = Clock::now();
    for (int i = 0; i < kReplays; ++i) {
        recorder.BeginHop(http, Url);
        const TExchangeHooks hooks(http, Url, options);
        http.OnStep(http, HS_HeadComposed);
        http.OnStep(http, HS_ConnectionReady);
        http.Sock().OnStatus(&http.Sock(), SR_BytesWritten, "60");
        http.OnStep(http, HS_HeadSent);
        http.Sock().OnStatus(&http.Sock(), SR_BytesRead, "250");
        http.OnStep(http, HS_HeadReceived);
        recorder.EndHop(http, true, TRedirectDecision());  // (the hooks go at the end of the turn)
        recorder.Clear();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kReplays;
}

}  // namespace

int main() {
    TSocketModuleScope modules;
    if (test::TNginxServer::Binary().empty()) {
        std::printf("bench_hops needs nginx (scripts/deps.sh test installs it)\n");
        return 1;
    }
    test::TNginxServer server(bench::kKeptConnectionConfig);
    server.WriteFile("small.txt", "small file\n");
    if (!server.Start()) {
        std::printf("nginx did not start: %s\n", server.Error().c_str());
        return 1;
    }
    bench::PinServerAndClient(server);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/small.txt";

    THopRecorder recorder;
    Run(url, nullptr);  // warm up both sides
    Run(url, &recorder);
    std::vector<double> ratios, differences;
    double bestOn = 1e300, bestOff = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        double on, off;
        if (round % 2 == 0) {
            off = Run(url, nullptr);
            on = Run(url, &recorder);
        } else {
            on = Run(url, &recorder);
            off = Run(url, nullptr);
        }
        if (on < 0 || off < 0) {
            std::printf("an exchange failed in round %d\n", round);
            return 1;
        }
        ratios.push_back(on / off);
        differences.push_back((on - off) / kGets * 1e6);
        bestOn = std::min(bestOn, on);
        bestOff = std::min(bestOff, off);
    }
    const double ratio = bench::Median(ratios);
    std::printf("%d GETs, one client, \"1.1\", %d alternating rounds: recorder off best %.3f s, on best %.3f s\n", kGets,
                kRounds, bestOff, bestOn);
    std::printf("  median of the paired ratios on/off: %.4f (target <= %.2f) %s\n", ratio, kTarget,
                ratio <= kTarget ? "ok" : "OVER");
    std::printf("  recorder's cost per hop from the rounds (median of paired differences): %.2f us\n",
                bench::Median(differences));
    std::printf("  recorder's cost per hop alone (one exchange's events replayed): %.2f us\n", ReplayMicroseconds(url));
    return ratio <= kTarget ? 0 : 1;
}
