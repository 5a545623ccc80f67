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
// milliseconds, socket error number, error text, and with VerdictColumn the verdict;
// tab-separated, empty where one does not apply, ending with LF. Control bytes (C0 and C1,
// tab and line ends among them) and bytes of no well-formed UTF-8 sequence inside a text
// column are written as %HH, so a line always has nine (or ten) columns.
std::string CheckResultLine(const TCheckResult& Result, bool VerdictColumn = false);

// Text as a text column of the result line writes it (control bytes and bytes of no UTF-8
// sequence as %HH).
std::string CheckColumnText(const std::string& Text);

// The twin's JSON document of one URL on one line, without a line end: command "check", the
// URL, its outcome and final URL, the result line (without LF; ten columns when the line
// carries an expectation) as its report, and Hops; with an expectation also "expected" (url,
// status) and "verdict".
std::string CheckResultJson(const TCheckResult& Result, std::vector<THopRecord> Hops);

// "done/total" ("done/?" while the list is still being read), the rate and the counts per
// outcome so far; one line without a line end.
std::string CheckProgressText(const TCheckCounts& Counts);

// The closing lines, each ending with LF: the counts per outcome, the counts per final
// status code, the counts per verdict when a line carried an expectation and, after a stop,
// how many checks were finished, aborted and not started.
std::string CheckSummaryText(const TCheckSummary& Summary);

// The counts' lines of the summary: "N URLs" and Timing, then as CheckSummaryText.
std::string CheckCountsText(const TCheckCounts& Counts, const std::string& Timing);

// True when no result of Counts had a verdict other than as-expected.
bool AllAsExpected(const TCheckCounts& Counts);

}  // namespace hopcheck
