// SPDX-License-Identifier: MIT
// The line of a bad argument.
#include "app/twin/twin_exit.h"

#include <cstdio>

namespace hopcheck {

int BadArgument(const std::string& Text) {
    std::fprintf(stderr, "hopcheck-cli: %s; try -h\n", Text.c_str());
    return kTwinExitUsage;
}

}  // namespace hopcheck
