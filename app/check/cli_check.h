// SPDX-License-Identifier: MIT
// The twin's check command: a list of URLs checked in parallel, one result line per URL.
#pragma once

#include <string>

#include "app/check/bulkcheck_fetch.h"

namespace hopcheck {

// What the command line asked of check.
struct TCheckCommand {
    int Jobs = 8;              // workers, 1 to 256
    bool Json = false;         // one JSON document per line instead of the nine columns
    std::string File;          // the list; "" or "-": standard input
};

// Opens File for reading into Fd; false with Problem set in the system's words ("No such
// file or directory", "Is a directory") when it cannot be opened or is a directory.
bool OpenForReading(const std::string& File, int& Fd, std::string& Problem);

// A worker count from 1 to 256 written in decimal digits; false (Jobs unchanged) otherwise.
bool ParseJobCount(const std::string& Text, int& Jobs);

// Runs check and answers the exit status: 0 when every URL's outcome was 0, 1 otherwise, 66
// when the list cannot be read, 74 when the results cannot be written, 130 after Ctrl-C.
// Fetch holds every setting of the twin, fixed before the workers start. Ends the process
// itself after Ctrl-C, as a check may sit in a name lookup nothing interrupts.
int RunCheckCommand(const TCheckCommand& Command, TCheckFetchSettings Fetch);

}  // namespace hopcheck
