// SPDX-License-Identifier: MIT
// Running one of the three commands (headers1, headers2, html) for the twin: the report on
// stdout as text or one JSON document, with -v the trace of every hop on stderr.
#pragma once

#include "app/twin/twin_settings.h"

namespace hopcheck {

// Runs Run's command on its URL and answers the exit status: the command's outcome, or
// kTwinExitOutput when the report could not be written. The socket interface must be loaded.
int RunTwinFetch(const TTwinRun& Run);

}  // namespace hopcheck
