// SPDX-License-Identifier: MIT
// The text -h and --help print.
#pragma once

#include <string>

#include "app/twin/twin_options.h"

namespace hopcheck {

// One option's lines of the help text: its names and value, then its description in a
// column of its own (on the next line when the names leave no room), each line with its LF.
std::string OptionHelpLines(const TTwinOption& Option);

// The whole help text: the usage lines and the commands, every option of the table, the
// environment and the exit statuses.
std::string TwinHelpText();

}  // namespace hopcheck
