// SPDX-License-Identifier: MIT
// The twin's own exit statuses (the commands' outcomes are the others) and the line of a bad
// argument.
#pragma once

#include <string>

namespace hopcheck {

constexpr int kTwinExitUsage = 64;
constexpr int kTwinExitUnavailable = 69;  // the socket interface could not be loaded
constexpr int kTwinExitOutput = 74;       // the report could not be written

// A bad argument: one line on stderr naming it, with the hint; answers kTwinExitUsage.
int BadArgument(const std::string& Text);

}  // namespace hopcheck
