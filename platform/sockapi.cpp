// SPDX-License-Identifier: MIT
// Socket interface binding: module state, the resolving table, loading and unloading.
#include "platform/sockapi.h"

#include <dlfcn.h>

#include <iterator>

#include "platform/sockapi_internal.h"

namespace hopcheck {

TSocketEntries SocketEntries;

const char* const SocketEntryNames[] = {
#define HOPCHECK_ENTRY_NAME(field, name, result, args) name,
    HOPCHECK_SOCKET_ENTRIES(HOPCHECK_ENTRY_NAME)
#undef HOPCHECK_ENTRY_NAME
};
static_assert(std::size(SocketEntryNames) == SocketEntryCount, "one name per socket entry");

const char* const SocketLibraryDefaultName = "libc.so.6";
// The C library always offers the protocol-independent name functions, so this add-on is
// only ever tried for a socket library that lacks them; the default name exists nowhere.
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

namespace {

template <class TFunction>
void Resolve(TLibraryHandle Library, const char* Name, TFunction*& Entry) {
    Entry = reinterpret_cast<TFunction*>(::dlsym(Library, Name));
}

// Every entry from Library, in table order; a name it does not export leaves its entry unset.
void ResolveAll(TLibraryHandle Library) {
#define HOPCHECK_RESOLVE_ENTRY(field, name, result, args) Resolve(Library, name, SocketEntries.field);
    HOPCHECK_SOCKET_ENTRIES(HOPCHECK_RESOLVE_ENTRY)
#undef HOPCHECK_RESOLVE_ENTRY
}

bool NameFunctionsSet() {
    return SocketEntries.getaddrinfo != nullptr && SocketEntries.freeaddrinfo != nullptr &&
           SocketEntries.getnameinfo != nullptr;
}

TLibraryHandle OpenLibrary(const std::string& Name) {
    if (Name.empty()) return nullptr;  // dlopen would answer the program itself
    return ::dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

bool LoadSocketInterface(const std::string& LibraryName) {
    const std::string name = LibraryName.empty() ? std::string(SocketLibraryDefaultName) : LibraryName;
    std::lock_guard<std::recursive_mutex> guard(SocketApiLock());
    bool answer = false;
    if (SocketInterfaceUsers > 0) {
        answer = true;  // already loaded: library, entries and flags stay as they are
    } else {
        HasAddrInfoApi = false;
        HasIPv6AddOnApi = false;
        TLibraryHandle library = OpenLibrary(name);
        if (library != nullptr) {
            SocketLibraryHandle = library;
            ResolveAll(library);
            sockapi_detail::FillShims(SocketEntries);
            HasAddrInfoApi = NameFunctionsSet();
            if (!HasAddrInfoApi) {
                TLibraryHandle addOn = OpenLibrary(IPv6AddOnLibraryName);
                if (addOn != nullptr) {
                    IPv6AddOnHandle = addOn;
                    Resolve(addOn, "getaddrinfo", SocketEntries.getaddrinfo);
                    Resolve(addOn, "freeaddrinfo", SocketEntries.freeaddrinfo);
                    Resolve(addOn, "getnameinfo", SocketEntries.getnameinfo);
                    HasIPv6AddOnApi = NameFunctionsSet();
                }
            }
            answer = true;
        }
    }
    if (answer) ++SocketInterfaceUsers;
    return answer;
}

bool UnloadSocketInterface() {
    std::lock_guard<std::recursive_mutex> guard(SocketApiLock());
    --SocketInterfaceUsers;
    if (SocketInterfaceUsers < 0) SocketInterfaceUsers = 0;
    if (SocketInterfaceUsers == 0) {
        const bool released = SocketLibraryHandle != nullptr || IPv6AddOnHandle != nullptr;
        if (SocketLibraryHandle != nullptr) {
            ::dlclose(SocketLibraryHandle);
            SocketLibraryHandle = nullptr;
        }
        if (IPv6AddOnHandle != nullptr) {
            ::dlclose(IPv6AddOnHandle);
            IPv6AddOnHandle = nullptr;
        }
        // The entries would point into code that may now be unmapped: unset them, so a
        // late call fails with 10093 instead of jumping there. The flags stay as they were.
        if (released) SocketEntries = TSocketEntries();
    }
    return true;
}

}  // namespace hopcheck
