// Run-time binding of the TLS and crypto libraries.
// (placeholder; completed with the TLS work)
#include "platform/tlsapi.h"

namespace hopcheck {

std::recursive_mutex& TlsLibraryLock() {
    static std::recursive_mutex lock;
    return lock;
}
bool LoadTlsLibrary() { return false; }
bool UnloadTlsLibrary() { return true; }

}  // namespace hopcheck
