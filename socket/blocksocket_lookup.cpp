// SPDX-License-Identifier: MIT
// Name and port lookups, the local host name, endpoint texts and ports, IPv6 literals,
// the family writer and taking over an existing handle.
#include <cstring>
#include <mutex>

#include "socket/blocksocket.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// getnameinfo flags in Windows numbers: NI_NUMERICHOST | NI_NUMERICSERV.
constexpr int NumericNameFlags = 10;
constexpr int HintPassive = 1;      // AI_PASSIVE
constexpr int HintNumericHost = 4;  // AI_NUMERICHOST
// The classic host lookup hands over at most this many addresses.
constexpr int MaxClassicAddresses = 251;

}  // namespace

void TBlockSocket::StoreFamily(TSocketFamily Value) { family_ = Value; }

// Takes over a handle made elsewhere: both byte counters restart at 0, the handle set is rebuilt
// to hold just this handle, and the endpoints are read afresh.
void TBlockSocket::AdoptHandle(int Handle) {
    BytesReceived = 0;
    BytesSent = 0;
    {
        const std::unique_lock<std::mutex> lock = LockHandle();
        SocketHandle = Handle;
    }
    SocketSetClear(HandleSet);
    SocketSetAdd(Handle, HandleSet);
    ReadEndpoints();
    // Depends on ReadEndpoints having run first; ApplyOption later picks the IPv4 or IPv6 option
    // level from this flag.
    UsingIPv6 = RemoteEndpoint.Family == AF_IPV6;
}

// Fills List with address texts and leaves at least one entry in it: a failed lookup, or one whose
// addresses are all filtered out, gives the single entry 0.0.0.0. LookupFirstAddress relies on
// this when it takes the front, and callers must test for that text rather than for an empty list.
void TBlockSocket::LookupHost(const std::string& Name, std::vector<std::string>& List) {
    List.clear();
    if (CanUseAddrInfo()) {
        TAddrInfoHints hints;
        hints.SocketType = SocketTypeCode();
        hints.Protocol = ProtocolCode();
        std::vector<TAddrInfoEntry> entries;
        if (SockGetAddrInfo(Name.c_str(), nullptr, hints, entries) == 0) {
            for (const TAddrInfoEntry& entry : entries) {
                // No family is set in the hints here, so the unwanted kind is dropped from the
                // answer instead; with a family_ other than SF_IP4 and SF_IP6 both kinds stay, in
                // the resolver's order.
                if (entry.Family == AF_IPV4 && family_ == SF_IP6) continue;
                if (entry.Family == AF_IPV6 && family_ == SF_IP4) continue;
                std::string host;
                if (SockGetNameInfo(entry.Address, entry.AddressLength, &host, nullptr, NumericNameFlags) == 0)
                    List.push_back(host);
            }
        }
    } else if (SockInetAddr(Name) != 0xFFFFFFFFu) {
        List.push_back(Name);
    } else {
        // The host record is shared storage that a later lookup may overwrite, so the lock is kept
        // until the addresses have been copied out as text.
        std::lock_guard<std::recursive_mutex> guard(SocketApiLock());
        const hostent* entry = SockGetHostByName(Name);
        if (entry && entry->h_addr_list && entry->h_length >= 4) {
            for (int i = 0; i < MaxClassicAddresses && entry->h_addr_list[i]; ++i)
                List.push_back(FormatIPv4Bytes(reinterpret_cast<const uint8_t*>(entry->h_addr_list[i])));
        }
    }
    if (List.empty()) List.push_back("0.0.0.0");
}

std::string TBlockSocket::LookupFirstAddress(const std::string& Name) {
    std::vector<std::string> list;
    LookupHost(Name, list);
    return list.front();
}

// Gives the port in host byte order, or 0 when nothing matches. "70000" is refused before any
// lookup, while "http" is no decimal text and goes on to the service lookup.
uint16_t TBlockSocket::LookupPort(const std::string& Port) {
    int64_t number = 0;
    // A decimal text outside 0..65535 names no port at all.
    if (ParseDecimal(Port, number) && (number < 0 || number > 65535)) return 0;
    if (CanUseAddrInfo()) {
        TAddrInfoHints hints;
        hints.Flags = HintPassive;
        hints.SocketType = SocketTypeCode();
        hints.Protocol = ProtocolCode();
        std::vector<TAddrInfoEntry> entries;
        if (SockGetAddrInfo(nullptr, Port.c_str(), hints, entries) == 0 && !entries.empty() &&
            (entries.front().Family == AF_IPV4 || entries.front().Family == AF_IPV6))
            return SockNtohs(entries.front().Address.PortNet());
        return 0;
    }
    uint16_t port = 0;
    return ClassicPort(Port, port) ? port : 0;
}

// Tries the service name first and the decimal reading second, so "8080" gets its value from
// ParseDecimal unless a service bears that name. Value is written only when the result is true.
bool TBlockSocket::ClassicPort(const std::string& Port, uint16_t& Value) {
    // The classic lookups answer shared records: hold the lock over every call and read.
    std::lock_guard<std::recursive_mutex> guard(SocketApiLock());
    const protoent* protocol = SockGetProtoByNumber(ProtocolCode());
    const servent* service = protocol && protocol->p_name ? SockGetServByName(Port, protocol->p_name) : nullptr;
    if (service) {
        Value = SockNtohs(static_cast<uint16_t>(service->s_port));
        return true;
    }
    int64_t number = 0;
    if (!ParseDecimal(Port, number) || number < 0 || number > 65535) return false;
    Value = static_cast<uint16_t>(number);
    return true;
}

std::string TBlockSocket::LocalHostName() {
    const std::string name = SockHostName();
    return name.empty() ? "127.0.0.1" : name;
}

std::string TBlockSocket::EndpointText(const TSocketAddress& Address) {
    if (CanUseAddrInfo()) {
        std::string host;
        if (SockGetNameInfo(Address, AddressLength(Address), &host, nullptr, NumericNameFlags) == 0) return host;
        return std::string();
    }
    uint32_t addressNet = 0;
    // This branch copies the four IPv4 bytes whatever Address.Family says; they stay in network
    // order.
    std::memcpy(&addressNet, Address.IPv4Bytes(), 4);
    return SockInetNtoa(addressNet);
}

uint16_t TBlockSocket::EndpointPort(const TSocketAddress& Address) { return SockNtohs(Address.PortNet()); }

std::string TBlockSocket::LocalAddressText() { return EndpointText(LocalEndpoint); }
std::string TBlockSocket::RemoteAddressText() { return EndpointText(RemoteEndpoint); }
int TBlockSocket::LocalPortNumber() { return EndpointPort(LocalEndpoint); }
int TBlockSocket::RemotePortNumber() { return EndpointPort(RemoteEndpoint); }

TSocketAddress TBlockSocket::ParseIPv6Address(const std::string& Text) {
    TSocketAddress result;
    if (!HasAddrInfoApi && !HasIPv6AddOnApi) return result;
    TAddrInfoHints hints;
    // With this flag the resolver accepts only address literals, so a host name leaves the result
    // default-constructed instead of starting a name query.
    hints.Flags = HintNumericHost;
    hints.Family = AF_IPV6;
    std::vector<TAddrInfoEntry> entries;
    if (SockGetAddrInfo(Text.c_str(), nullptr, hints, entries) == 0 && !entries.empty() &&
        entries.front().Family == AF_IPV6)
        result = entries.front().Address;
    return result;
}

std::string TBlockSocket::FormatIPv6Address(const TSocketAddress& Address) {
    if (!HasAddrInfoApi && !HasIPv6AddOnApi) return std::string();
    std::string host;
    if (SockGetNameInfo(Address, sizeof(TSocketAddress), &host, nullptr, NumericNameFlags) == 0) return host;
    return std::string();
}

// Returns AF_IPV4 or AF_IPV6, or 0 when Host is not accepted as an address literal. Address may be
// null; otherwise it is overwritten in every case, with a default-constructed value on failure.
int TBlockSocket::NumericHostFamily(const std::string& Host, TSocketAddress* Address) {
    TSocketAddress parsed;
    int family = 0;
    if (HasAddrInfoApi || HasIPv6AddOnApi) {
        TAddrInfoHints hints;
        hints.Flags = HintNumericHost;
        std::vector<TAddrInfoEntry> entries;
        if (!Host.empty() && Host.find('\0') == std::string::npos &&
            SockGetAddrInfo(Host.c_str(), nullptr, hints, entries) == 0 && !entries.empty() &&
            (entries.front().Family == AF_IPV4 || entries.front().Family == AF_IPV6)) {
            family = entries.front().Family;
            parsed = entries.front().Address;
        }
    } else if (IsIPv4Literal(Host)) {
        const uint32_t addressNet = SockInetAddr(Host);
        family = AF_IPV4;
        parsed.Family = AF_IPV4;
        std::memcpy(parsed.IPv4Bytes(), &addressNet, 4);
    }
    if (Address != nullptr) *Address = parsed;
    return family;
}

std::string TBlockSocket::NumericHostText(const std::string& Host) {
    TSocketAddress address;
    switch (NumericHostFamily(Host, &address)) {
        case AF_IPV4: return FormatIPv4Bytes(address.IPv4Bytes());
        case AF_IPV6:
            // A zero scope makes the text come out without a zone suffix, so fe80::1 gives the
            // same result with a zone and without one.
            std::memset(address.Data + 22, 0, 4);  // the scope
            return FormatIPv6Address(address);
        default: return std::string();
    }
}

std::string TBlockSocket::UriHostText(const std::string& Host) {
    return NumericHostFamily(Host) == AF_IPV6 ? "[" + Host + "]" : Host;
}

}  // namespace hopcheck
