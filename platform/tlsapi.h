// Run-time binding of the TLS and crypto libraries, with wrappers that answer safe defaults.
// (placeholder; completed with the TLS work)
#pragma once

#include <mutex>
#include <string>

namespace hopcheck {

std::recursive_mutex& TlsLibraryLock();
bool LoadTlsLibrary();
bool UnloadTlsLibrary();

}  // namespace hopcheck
