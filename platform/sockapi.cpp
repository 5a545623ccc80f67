// Socket interface binding. (placeholder; completed with the binding work)
#include "platform/sockapi.h"

namespace hopcheck {

TSocketEntries SocketEntries;
const char* const SocketLibraryDefaultName = "libc.so.6";
std::string IPv6AddOnLibraryName = "libhopcheck-ipv6names.so";
TLibraryHandle SocketLibraryHandle = nullptr;
TLibraryHandle IPv6AddOnHandle = nullptr;
int32_t SocketInterfaceUsers = 0;
bool HasAddrInfoApi = false;
bool HasIPv6AddOnApi = false;

std::recursive_mutex& SocketApiLock() {
    static std::recursive_mutex lock;
    return lock;
}
bool LoadSocketInterface(const std::string&) { return true; }
bool UnloadSocketInterface() { return true; }

}  // namespace hopcheck
