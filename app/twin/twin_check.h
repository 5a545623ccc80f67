// SPDX-License-Identifier: MIT
// Running check for the twin.
#pragma once

#include "app/twin/twin_settings.h"

namespace hopcheck {

// Runs check with Run's settings and answers its exit status (see RunCheckCommand). The
// socket interface must be loaded.
int RunTwinCheck(TTwinRun& Run);

}  // namespace hopcheck
