// SPDX-License-Identifier: MIT
// The window program's start: the socket layer starts once the application object exists, so
// that a failure reaches the desktop user too.
#pragma once

#include <functional>

namespace hopcheck {

// Runs Start (the socket layer's start, which throws ESocketError when the socket interface
// cannot be loaded). On failure writes the message to stderr, shows it in a message box and
// answers false; the application object must exist.
bool StartWindowModules(const std::function<void()>& Start);

}  // namespace hopcheck
