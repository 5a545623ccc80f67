// SPDX-License-Identifier: MIT
// From the command line to what the twin runs: every option checked and converted into the
// run's settings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/check/cli_check.h"
#include "app/core/Unit1_commands.h"
#include "app/settings/runsettings.h"
#include "app/twin/twin_command_line.h"
#include "app/twin/twin_exit.h"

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
    bool ShowErrors = true;    // the error line on stderr: without -s, or with -S
    bool Fail = false;         // -f: a last status of 400 or more ends with kTwinExitHttpError
    std::optional<std::string> Output;    // -o: the file the last response's body goes to
    std::optional<std::string> WriteOut;  // -w: the format written after the report
    std::shared_ptr<TRunSettings> Settings = std::make_shared<TRunSettings>();
    TCheckCommand CheckCommand;  // with Check: the workers, the format and the list
    // After MakeTwinRun refused the command line: the exit status.
    int RefusedWith = kTwinExitUsage;
};

// SECONDS as milliseconds: a decimal number with an optional "+", fraction and exponent
// ("1.5", ".25", "1e0", "2.5E-1"); fractions below a millisecond are dropped. False for any
// other text or above 2147483 seconds.
bool ParseSeconds(const std::string& Text, int64_t& Milliseconds);

// BYTES as a count: digits with an optional k, M or G (either case) for 1024, 1024^2 or
// 1024^3 of them; false for any other text or a count beyond 64 bits.
bool ParseByteSize(const std::string& Text, int64_t& Bytes);

// Checks Line and fills Run from it. A bad argument is refused with its line on stderr:
// false, and Run.RefusedWith holds the exit status (kTwinExitUsage; kTwinExitCaFile for a CA
// file that cannot be read).
bool MakeTwinRun(const TTwinCommandLine& Line, TTwinRun& Run);

}  // namespace hopcheck
