// The Windows-only entries and the wrappers. (placeholder; completed with the binding work)
#include "platform/sockapi.h"

namespace hopcheck {

int SockStartup(uint16_t, TSocketStartupData&) { return 0; }
int SockCleanup() { return 0; }
int SockIoctl(int, uint32_t, uint32_t&) { return -1; }

}  // namespace hopcheck
