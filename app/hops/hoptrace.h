// SPDX-License-Identifier: MIT
// The verbose trace of a chain: per hop "* " info lines, "> " the request head as sent,
// "< " the response head as received and a summary line.
#pragma once

#include <string>
#include <vector>

#include "app/hops/hoprecord.h"

namespace hopcheck {

// The trace lines of Hop (number Index, 0-based), without line ends.
std::vector<std::string> HopTraceLines(const THopRecord& Hop, int Index);
// The one line that names a loop.
std::string LoopTraceLine(const TRedirectLoop& Loop);

// Text safe to show on a terminal: control bytes (tab excepted), DEL, the UTF-8 forms of the
// C1 controls and bytes that are no valid UTF-8 become \xNN.
std::string EscapeForTerminal(const std::string& Text);

}  // namespace hopcheck
