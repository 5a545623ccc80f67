// SPDX-License-Identifier: MIT
// The twin's own exit statuses (the commands' outcomes are the others) and the line of a bad
// argument.
#pragma once

#include <string>

namespace hopcheck {

constexpr int kTwinExitHttpError = 22;  // -f: the last response's status was 400 or more
constexpr int kTwinExitWrite = 23;      // the file of -o could not be written
constexpr int kTwinExitUsage = 64;
constexpr int kTwinExitUnavailable = 69;  // the socket interface could not be loaded
constexpr int kTwinExitOutput = 74;       // the report could not be written
constexpr int kTwinExitCaFile = 77;       // the CA file of --cacert could not be read

// A bad argument: one line on stderr naming it, with the hint; answers kTwinExitUsage.
int BadArgument(const std::string& Text);

}  // namespace hopcheck
