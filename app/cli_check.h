// The twin's check command: a list of URLs checked in parallel, one result line per URL.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hopcheck {

class THTTPSend;

// Runs "check" with Args (the words after it) and answers the exit status: 0 when every
// URL's outcome was 0, 1 otherwise, 64 for bad arguments, 66 when the list cannot be read,
// 74 when the results cannot be written, 130 after Ctrl-C. Setup is applied to every client the workers create. Ends the process
// itself after Ctrl-C when a check could not be stopped.
int RunCheckCommand(const std::vector<std::string>& Args, std::function<void(THTTPSend& Client)> Setup);

// The usage lines of the command.
extern const char* const CheckUsage;

}  // namespace hopcheck
