// SPDX-License-Identifier: MIT
// The twin's check command: a list of URLs checked in parallel, one result line per URL.
#pragma once

#include <string>

#include "app/check/bulkcheck_fetch.h"

namespace hopcheck {

// What the command line asked of check.
struct TCheckCommand {
    int Jobs = 8;              // workers, 1 to 4096
    int PerHost = 0;           // checks of one host at a time, 0 to 4096 (0: no limit)
    bool Json = false;         // one JSON document per line instead of the nine columns
    bool Html = false;         // one HTML page instead
    int MaxRedirectsExpected = 1;  // redirects a chain may take and still be as expected
    std::string File;          // the list; "" or "-": standard input
};

// A worker count from 1 to 4096 written in decimal digits; false (Jobs unchanged) otherwise.
bool ParseJobCount(const std::string& Text, int& Jobs);
// A count per host from 0 to 4096 written in decimal digits; false (PerHost unchanged) otherwise.
bool ParsePerHostCount(const std::string& Text, int& PerHost);

// Runs check and answers the exit status: 0 when every URL's outcome was 0 and every line's
// expectation met, 1 otherwise, 64 when the open files Command.Jobs needs are more than the
// system allows (the limit is raised as far as it goes first), 66 when the list cannot be
// read, 74 when the results cannot be written, 130 after Ctrl-C.
// Fetch holds every setting of the twin, fixed before the workers start. Ends the process
// itself after Ctrl-C, as a check may sit in a name lookup nothing interrupts.
int RunCheckCommand(const TCheckCommand& Command, TCheckFetchSettings Fetch);

}  // namespace hopcheck
