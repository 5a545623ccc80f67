// SPDX-License-Identifier: MIT
// What the benchmarks share: nginx's configuration for kept connections, the median of their
// rounds, and nginx and the client each on a processor of its own.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nginx_server.h"

extern char** environ;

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

// What one program run took: its wall time, the peak resident set of the largest process it
// ran (for a single program: that program), and whether it exited with status 0.
struct TRunOutcome {
    double Seconds = 0;
    long PeakKiB = 0;
    bool Ok = false;
};

// Runs /bin/sh -c "exec Command" with its standard output into Out and its standard error
// into Err.
inline TRunOutcome RunMeasured(const std::string& Command, const std::string& Out, const std::string& Err) {
    TRunOutcome o;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string sh = "/bin/sh", c = "-c", command = "exec " + Command;
    char* argv[] = {&sh[0], &c[0], &command[0], nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, sh.c_str(), &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return o;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return o;
    o.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.PeakKiB = usage.ru_maxrss;
    o.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return o;
}

}  // namespace hopcheck::bench
