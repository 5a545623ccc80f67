// SPDX-License-Identifier: MIT
// A list run through the check runner with a fetcher's workers, for the tests that look at
// what the workers share.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/check/bulkcheck_fetch.h"
#include "app/check/urllist.h"

namespace hopcheck::test {

// Runs List through RunBulkCheck with Jobs workers of Fetcher; the results in input order.
// The list must fit a pipe's buffer (64 KiB).
inline std::vector<TCheckResult> CheckAll(const std::shared_ptr<TCheckFetcher>& Fetcher, int Jobs,
                                          const std::string& List) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    if (::write(fds[1], List.data(), List.size()) != static_cast<ssize_t>(List.size())) return {};
    ::close(fds[1]);
    TCheckRunSettings run;
    run.Jobs = Jobs;
    run.Check = [Fetcher](int Worker, const std::string& Url) { return Fetcher->Check(Worker, Url); };
    std::vector<TCheckResult> results;
    run.Emit = [&](const TCheckResult& r) { results.push_back(r); };
    TUrlListReader reader(fds[0]);
    std::atomic<bool> stop{false};
    RunBulkCheck(reader, run, stop);
    ::close(fds[0]);
    return results;
}

}  // namespace hopcheck::test
