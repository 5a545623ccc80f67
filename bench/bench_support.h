// SPDX-License-Identifier: MIT
// What the benchmarks share: nginx's configuration for kept connections, the median of their
// rounds, and nginx and the client each on a processor of its own.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nginx_server.h"

namespace hopcheck::bench {

// nginx serving its root on PORT0, a kept connection serving up to a million requests.
inline const char* const kKeptConnectionConfig = R"(
  server {
    listen 127.0.0.1:@PORT0@;
    root @ROOT@;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
  }
)";

// The median of Values: the middle one, or the mean of the middle two.
inline double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    const size_t n = Values.size();
    return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

// nginx on processor 0 and this process on processor 1, when there are two; a line says so
// when nginx could not be pinned.
inline void PinServerAndClient(const test::TNginxServer& Server) {
    if (std::thread::hardware_concurrency() < 2) return;
    const std::string command = "taskset -pc 0 $(cat '" + Server.Dir() + "/nginx.pid') >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::printf("(nginx could not be pinned)\n");
    cpu_set_t client;
    CPU_ZERO(&client);
    CPU_SET(1, &client);
    ::sched_setaffinity(0, sizeof client, &client);
}

}  // namespace hopcheck::bench
