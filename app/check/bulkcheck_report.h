// SPDX-License-Identifier: MIT
// What the check command writes: a result line of nine tab-separated columns, the progress
// line and the summary.
#pragma once

#include <string>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/hops/hoprecord.h"

namespace hopcheck {

// URL, outcome number, outcome word, final status code, redirects, final URL, total
// milliseconds, socket error number, error text; tab-separated, empty where one does not
// apply, ending with LF. Control bytes (tab and line ends among them) inside a text column
// are written as %HH, so a line always has nine columns.
std::string CheckResultLine(const TCheckResult& Result);

// The twin's JSON document of one URL on one line, without a line end: command "check", the
// URL, its outcome and final URL, the result line (without LF) as its report, and Hops.
std::string CheckResultJson(const TCheckResult& Result, std::vector<THopRecord> Hops);

// "done/total" ("done/?" while the list is still being read), the rate and the counts per
// outcome so far; one line without a line end.
std::string CheckProgressText(const TCheckCounts& Counts);

// The closing lines, each ending with LF: the counts per outcome, the counts per final
// status code and, after a stop, how many checks were finished, aborted and not started.
std::string CheckSummaryText(const TCheckSummary& Summary);

}  // namespace hopcheck
