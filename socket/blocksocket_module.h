// SPDX-License-Identifier: MIT
// Process start-up and shut-down of the socket layer and the two library bindings.
#pragma once

namespace hopcheck {

// Loads the socket interface and starts it. Throws ESocketError
// "Error loading Socket interface (libc.so.6)!" when the library cannot be loaded.
void StartSocketModule();
// Cleans the socket library up and releases it.
void StopSocketModule();

// The whole order for a program: TLS binding lock, socket binding lock, socket module;
// the destructor runs the reverse order (socket module, then the TLS libraries).
class TSocketModuleScope {
public:
    // Ignores SIGPIPE (the TLS library writes to the handle without MSG_NOSIGNAL, and a write
    // to a closed peer must fail rather than end the process), makes both locks, then
    // StartSocketModule; throws as that does.
    TSocketModuleScope();
    // StopSocketModule, then UnloadTlsLibrary (the TLS libraries load at first use, not here).
    ~TSocketModuleScope();
    TSocketModuleScope(const TSocketModuleScope&) = delete;
    TSocketModuleScope& operator=(const TSocketModuleScope&) = delete;
};

}  // namespace hopcheck
