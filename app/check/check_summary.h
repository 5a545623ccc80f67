// SPDX-License-Identifier: MIT
// Reading check's results back: a result line (nine or ten columns) or a JSON document per
// line, counted as the run counted them, and the summary command that prints the counts, so
// that the results of runs on several machines can be summed.
#pragma once

#include <string>

#include "app/check/bulkcheck.h"

namespace hopcheck {

// The outcome, final status and verdict of Line, a line check wrote (without its line end):
// a result line or a JSON document. False when Line is neither.
bool ReadCheckResultLine(const std::string& Line, TCheckResult& Result);

// Runs summary on File ("" or "-": standard input): every line counted, the counts written
// to stdout as check's summary writes them (without the time). Answers 0 when every result's
// outcome was 0 and every verdict as-expected, 1 otherwise, 65 for a line that is no result
// (named on stderr), 66 when File cannot be read, 74 when the counts cannot be written.
int RunSummaryCommand(const std::string& File);

}  // namespace hopcheck
