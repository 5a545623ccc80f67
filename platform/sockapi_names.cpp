// SPDX-License-Identifier: MIT
// Socket interface binding: text addresses, the name lookups (classic and protocol
// independent), the local host name and the descriptor set helpers.
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sockapi.h"
#include "platform/sockapi_internal.h"

namespace hopcheck {

using namespace sockapi_detail;

namespace {

// A text with a zero byte inside would be cut there by the C library and name something else.
bool HasZeroByte(const std::string& Text) { return Text.find('\0') != std::string::npos; }

struct TFlagPair {
    int Windows;
    int Platform;
};

const TFlagPair kAddrInfoFlags[] = {
    {0x0001, AI_PASSIVE}, {0x0002, AI_CANONNAME}, {0x0004, AI_NUMERICHOST}, {0x0008, AI_NUMERICSERV},
    {0x0100, AI_ALL},     {0x0400, AI_ADDRCONFIG}, {0x0800, AI_V4MAPPED},
};

const TFlagPair kNameInfoFlags[] = {
    {0x01, NI_NOFQDN}, {0x02, NI_NUMERICHOST}, {0x04, NI_NAMEREQD}, {0x08, NI_NUMERICSERV}, {0x10, NI_DGRAM},
};

// The platform's flags; false when a Windows bit has no counterpart here.
template <size_t N>
bool TranslateFlags(int Flags, const TFlagPair (&Table)[N], int& Out) {
    Out = 0;
    for (const TFlagPair& pair : Table) {
        if ((Flags & pair.Windows) == 0) continue;
        Out |= pair.Platform;
        Flags &= ~pair.Windows;
    }
    return Flags == 0;
}

// Releases a getaddrinfo list on every way out.
class TAddrInfoList {
public:
    ~TAddrInfoList() {
        if (List != nullptr) SocketEntries.freeaddrinfo(List);
    }
    addrinfo* List = nullptr;
};

}  // namespace

uint32_t SockInetAddr(const std::string& Text) {
    if (EntryMissing(SocketEntries.inet_addr)) return 0xFFFFFFFFu;
    if (HasZeroByte(Text)) return 0xFFFFFFFFu;
    return SocketEntries.inet_addr(Text.c_str());
}

std::string SockInetNtoa(uint32_t AddressNet) {
    if (EntryMissing(SocketEntries.inet_ntoa)) return std::string();
    std::lock_guard<std::recursive_mutex> guard(SocketApiLock());  // answers shared storage
    in_addr a{};
    a.s_addr = AddressNet;
    const char* text = SocketEntries.inet_ntoa(a);
    return text != nullptr ? std::string(text) : std::string();
}

hostent* SockGetHostByName(const std::string& Name) {
    if (EntryMissing(SocketEntries.gethostbyname)) return nullptr;
    if (HasZeroByte(Name)) {
        SetSocketError(MapHostError(HOST_NOT_FOUND));
        return nullptr;
    }
    hostent* entry = SocketEntries.gethostbyname(Name.c_str());
    if (entry == nullptr) SetSocketError(MapHostError(h_errno));
    return entry;
}

protoent* SockGetProtoByNumber(int Number) {
    if (EntryMissing(SocketEntries.getprotobynumber)) return nullptr;
    protoent* entry = SocketEntries.getprotobynumber(Number);
    if (entry == nullptr) SetSocketError(SE_NoData);
    return entry;
}

servent* SockGetServByName(const std::string& Name, const std::string& Protocol) {
    if (EntryMissing(SocketEntries.getservbyname)) return nullptr;
    if (HasZeroByte(Name) || HasZeroByte(Protocol)) {
        SetSocketError(SE_NoData);
        return nullptr;
    }
    servent* entry = SocketEntries.getservbyname(Name.c_str(), Protocol.empty() ? nullptr : Protocol.c_str());
    if (entry == nullptr) SetSocketError(SE_NoData);
    return entry;
}

int SockGetHostNameRaw(char* Buffer, int Length) {
    if (EntryMissing(SocketEntries.gethostname)) return -1;
    if (Buffer == nullptr || Length < 0) {
        SetSocketError(SE_BadAddress);
        return -1;
    }
    const int result = SocketEntries.gethostname(Buffer, static_cast<size_t>(Length));
    if (result != 0) RecordErrno(errno);
    return result;
}

std::string SockHostName() {
    char buffer[255] = {};
    if (SockGetHostNameRaw(buffer, 254) != 0) return std::string();
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

int SockGetAddrInfo(const char* Host, const char* Service, const TAddrInfoHints& Hints,
                    std::vector<TAddrInfoEntry>& Entries) {
    Entries.clear();
    // Without freeaddrinfo the list could not be released: call neither.
    if (EntryMissing(SocketEntries.getaddrinfo) || EntryMissing(SocketEntries.freeaddrinfo))
        return SE_NotInitialised;
    addrinfo hints{};
    if (!TranslateFlags(Hints.Flags, kAddrInfoFlags, hints.ai_flags)) {
        SetSocketError(SE_InvalidArgument);
        return SE_InvalidArgument;
    }
    hints.ai_family = PlatformFamily(Hints.Family);
    hints.ai_socktype = Hints.SocketType;
    hints.ai_protocol = Hints.Protocol;
    TAddrInfoList list;
    errno = 0;
    const int rc = SocketEntries.getaddrinfo(Host, Service, &hints, &list.List);
    const int savedErrno = errno;
    if (rc != 0) {
        const int code = MapAddrInfoError(rc, savedErrno);
        SetSocketError(code);
        return code;
    }
    for (const addrinfo* p = list.List; p != nullptr; p = p->ai_next) {
        TAddrInfoEntry entry;
        entry.Family = WindowsFamily(p->ai_family);
        entry.SocketType = p->ai_socktype;
        entry.Protocol = p->ai_protocol;
        entry.AddressLength = static_cast<int>(p->ai_addrlen);
        if (p->ai_addr != nullptr) {
            sockaddr_storage s{};
            const size_t n = std::min<size_t>(p->ai_addrlen, sizeof(TSocketAddress));
            std::memcpy(&s, p->ai_addr, n);
            FromPlatformAddress(s, static_cast<socklen_t>(n), entry.Address);
        }
        Entries.push_back(entry);
    }
    return 0;
}

int SockGetNameInfo(const TSocketAddress& Address, int Length, std::string* Host, std::string* Service, int Flags) {
    if (EntryMissing(SocketEntries.getnameinfo)) return SE_NotInitialised;
    if (Length < 0 || Length > static_cast<int>(sizeof(TSocketAddress))) {
        SetSocketError(SE_BadAddress);
        return SE_BadAddress;
    }
    int flags = 0;
    if (!TranslateFlags(Flags, kNameInfoFlags, flags)) {
        SetSocketError(SE_InvalidArgument);
        return SE_InvalidArgument;
    }
    sockaddr_storage s;
    ToPlatformAddress(Address, s);
    // A scope is given by its number (as the Windows call gives it, and as the layer's IPv6
    // literal test reads it), never by an interface name: the C library here names it, so
    // the address text is asked for without the scope and the number is added to it.
    uint32_t scope = 0;
    if (s.ss_family == AF_INET6 && Length >= static_cast<int>(sizeof(sockaddr_in6))) {
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(s);
        scope = in6.sin6_scope_id;
        in6.sin6_scope_id = 0;
    }
    char host[1025] = {};
    char service[32] = {};
    errno = 0;
    const int rc = SocketEntries.getnameinfo(reinterpret_cast<const sockaddr*>(&s), static_cast<socklen_t>(Length),
                                             Host != nullptr ? host : nullptr, Host != nullptr ? sizeof host : 0,
                                             Service != nullptr ? service : nullptr, Service != nullptr ? sizeof service : 0,
                                             flags);
    const int savedErrno = errno;
    if (rc != 0) {
        const int code = MapAddrInfoError(rc, savedErrno);
        SetSocketError(code);
        return code;
    }
    if (Host != nullptr) {
        *Host = std::string(host, ::strnlen(host, sizeof host));
        // Only an address text holds a colon; a host name found for the address takes no scope.
        if (scope != 0 && Host->find(':') != std::string::npos) *Host += "%" + std::to_string(scope);
    }
    if (Service != nullptr) *Service = std::string(service, ::strnlen(service, sizeof service));
    return 0;
}

void SocketSetClear(TSocketSet& Set) { Set.Count = 0; }

void SocketSetAdd(int Handle, TSocketSet& Set) {
    if (Set.Count >= 64) return;
    Set.Handles[Set.Count] = Handle;
    ++Set.Count;
}

}  // namespace hopcheck
