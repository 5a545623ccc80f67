// From the command line to what the twin runs: every option checked and converted into the
// run's settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/check/cli_check.h"
#include "app/core/Unit1_commands.h"
#include "app/settings/runsettings.h"
#include "app/twin/twin_command_line.h"

namespace hopcheck {

// What the twin runs, made from the command line.
struct TTwinRun {
    bool Check = false;        // check, else one of the three commands
    bool Summary = false;      // summary (Url: the results' file), none of the others
    TCommandKind Kind = {};    // with !Check: which one
    std::string Command;       // its name as typed
    std::string Url;           // trimmed; check: the list's file
    bool Json = false;         // --format json
    bool Verbose = false;      // -v: the trace on stderr
    int64_t MaxTimeMs = 0;     // -m: the whole command's time, check: each URL's (0: none)
    std::shared_ptr<TRunSettings> Settings = std::make_shared<TRunSettings>();
    TCheckCommand CheckCommand;  // with Check: the workers, the format and the list
};

// SECONDS as milliseconds: digits with at most one "." among them (fractions below a
// millisecond are dropped); false for any other text or above 2147483 seconds.
bool ParseSeconds(const std::string& Text, int64_t& Milliseconds);

// Checks Line and fills Run from it. A bad argument is refused with its line on stderr:
// false, and the exit status is kTwinExitUsage.
bool MakeTwinRun(const TTwinCommandLine& Line, TTwinRun& Run);

}  // namespace hopcheck
