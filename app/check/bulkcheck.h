// SPDX-License-Identifier: MIT
// The check command's runner: URLs from a list checked by parallel workers, results handed
// on in input order through a bounded window, counts per outcome and status, and the stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/core/FetchWrap1.h"
#include "app/check/check_expect.h"
#include "app/check/urllist.h"

namespace hopcheck {

// One URL's result as the check command reports it.
struct TCheckResult {
    std::string Url;                 // the list line's URL (its first field), trimmed
    TFetchResult Outcome = FR_GeneralError;
    std::optional<int32_t> Status;   // the final status code; none when no status line arrived
    std::optional<int> Redirects;    // redirects followed; none when nothing was requested
    std::string FinalUrl;            // the URL of the last request; "" when nothing was requested
    std::optional<int64_t> TotalMs;  // the whole check; none when nothing was requested
    TFailure Error;                  // the failure after a network error; Code 0 and the Text "not
                                     // a URL" for a line that is none
    std::string Document;            // with a JSON or HTML report: the URL's document (one
                                     // line, no LF) or table row
    std::string Trace;               // with -v: the lines that trace its hops, each ending in LF
    std::optional<TExpectation> Expected;  // where the line says the URL should lead
    TCheckVerdict Verdict = CV_None;       // CV_None: the line carries no expectation
};

// The result of a line that is no URL (or is longer than UrlListLineLimit): its first field
// names it, and with an expectation its verdict is CV_Failed.
TCheckResult NotAUrlResult(const std::string& Text);

// Checks one list line (its URL, and where it should lead when it says so). Called by the workers at the same time, so it must share nothing that
// changes; Worker (0 .. Jobs-1) names the calling worker, for state a worker keeps.
using TCheckFunction = std::function<TCheckResult(int Worker, const std::string& Url)>;

// What a run has done so far.
struct TCheckCounts {
    uint64_t Done = 0;                      // results counted
    std::optional<uint64_t> Total;          // entries of the list, once it has been read whole
    uint64_t PerOutcome[5] = {};            // results counted, by TFetchResult
    std::map<int32_t, uint64_t> PerStatus;  // results counted, by final status code
    uint64_t NoStatus = 0;                  // results counted without a status code
    uint64_t PerVerdict[CheckVerdictCount] = {};  // results counted, by TCheckVerdict
    double ElapsedSeconds = 0;
};

// Adds Result to Counts: one more done, and one more of its outcome, status and verdict.
void CountCheckResult(TCheckCounts& Counts, const TCheckResult& Result);

// How a run ended.
struct TCheckSummary {
    TCheckCounts Counts;      // of the results handed on
    bool Stopped = false;     // the stop flag ended the run
    uint64_t Finished = 0;    // checks that ended by themselves (handed on or not)
    uint64_t Aborted = 0;     // checks running when the stop came
    uint64_t NotStarted = 0;  // entries read but not yet begun when the stop came
    bool WorkersLeft = false; // a check had not ended when the run returned
    bool ReadFailed = false;  // reading the list failed (ReadErrno tells why)
    int ReadErrno = 0;
    // True when every result handed on had outcome FR_Ok and the run was not stopped.
    bool AllOk() const;
};

struct TCheckRunSettings {
    int Jobs = 8;  // workers, each running Check for one URL at a time
    TCheckFunction Check;
    // Takes each result in input order, on the thread that called Run, as soon as it and
    // every earlier one are done.
    std::function<void(const TCheckResult& Result)> Emit;
    // Called on the thread of Run about every ProgressMs while the run lasts, when set, with
    // the counts of every check done so far (also those still waiting for an earlier one).
    std::function<void(const TCheckCounts& Counts)> Progress;
    int ProgressMs = 200;
    // After a stop, called once to abort the checks in flight (from the thread of Run).
    std::function<void()> AbortChecks;
    // How long, after a stop, the checks in flight are waited for.
    int AbortWaitMs = 1000;
    // Results waiting for an earlier one are held in at most WindowPerJob * Jobs places, and
    // while they hold less than WindowBytes bytes (their texts and JSON documents): a full
    // window pauses the reading of the list until the earliest result is handed on.
    int WindowPerJob = 64;
    size_t WindowBytes = 16 << 20;
    // At most PerHost checks in flight (running, or queued for a worker) for one host, as
    // HostOf names the host of a line (0: no limit). The entries of a host that has its
    // number wait aside, in the window's places and with their bytes counted in WindowBytes,
    // while the reader and the workers go on with the rest of the list.
    int PerHost = 0;
    std::function<std::string(const std::string& Line)> HostOf;
};

// Reads Input and checks its entries with Settings.Jobs workers until the list ends or Stop
// is set. After a stop no more entries are read or started, the checks in flight are aborted
// and waited for up to AbortWaitMs, and the results done before the first unfinished entry
// are handed on. Workers still running then (a name lookup cannot be interrupted) are left
// to end by themselves, holding only the run's own state and their copy of Check; the caller
// should end the process soon after.
TCheckSummary RunBulkCheck(TUrlListReader& Input, const TCheckRunSettings& Settings, const std::atomic<bool>& Stop);

}  // namespace hopcheck
