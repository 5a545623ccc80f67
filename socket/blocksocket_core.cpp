// SPDX-License-Identifier: MIT
// Handle lifecycle, address preparation, binding, connecting and the endpoint reads.
#include <cstring>
#include <mutex>

#include "platform/sockerrors.h"
#include "socket/blocksocket.h"
#include "socket/lookupcache.h"
#include "socket/socketregistry.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
constexpr int kSocketTypeRaw = 3;
constexpr int kAiPassive = 1;
}  // namespace

// A socket created inside a registry's scope joins it, so another thread can stop it.
// A socket created inside a lookup cache's scope looks its names up through it.
TBlockSocket::TBlockSocket() : registry_(TSocketRegistry::Current()), lookupCache_(TLookupCache::Current()) {
    if (registry_ != nullptr) registry_->Join(*this);
}

TBlockSocket::~TBlockSocket() {
    CloseConnection();
    QueuedOptions.clear();
    if (registry_ != nullptr) registry_->Leave(*this);
}

void TBlockSocket::NoteStopped() {
    lastErrorCode_ = SE_ConnectionAborted;
    if (registry_ != nullptr && registry_->Stopped()) registry_->NoteInterrupted();
}

std::unique_lock<std::mutex> TBlockSocket::LockHandle() {
    return registry_ != nullptr ? registry_->LockHandles() : std::unique_lock<std::mutex>();
}

int TBlockSocket::SocketTypeCode() { return 0; }
int TBlockSocket::ProtocolCode() { return 0; }

void TBlockSocket::CreateHandle(const TSocketAddress& Address) {
    StopFlag = false;
    BytesReceived = 0;
    BytesSent = 0;
    lastErrorCode_ = 0;
    if (SocketHandle != -1) return;
    InputBuffer.clear();
    UsingIPv6 = Address.Family == AF_IPV6;
    {
        const std::unique_lock<std::mutex> lock = LockHandle();
        SocketHandle = SockSocket(Address.Family, SocketTypeCode(), ProtocolCode());
        if (SocketHandle == -1) lastErrorCode_ = SockLastError();
    }
    SocketSetClear(HandleSet);
    SocketSetAdd(SocketHandle, HandleSet);
    RaiseIfFailed();
    ReportStatus(SR_SocketCreated, UsingIPv6 ? "IPv6" : "IPv4");
    ApplyQueuedOptions();
    NotifySocketCreated();
}

void TBlockSocket::CloseConnection() { AbortConnection(); }

void TBlockSocket::AbortConnection() {
    {
        const std::unique_lock<std::mutex> lock = LockHandle();
        if (SocketHandle != -1) SockClose(SocketHandle);
        SocketHandle = -1;
    }
    while (!QueuedOptions.empty()) QueuedOptions.pop_back();  // last to first
    lastErrorCode_ = 0;
    ReportStatus(SR_SocketClosed, std::string());
}

bool TBlockSocket::CanUseAddrInfo() const { return HasAddrInfoApi || (family_ == SF_IP6 && HasIPv6AddOnApi); }

int TBlockSocket::ResolveWithHints(const std::string& Host, const std::string& Port, const TAddrInfoHints& Hints,
                                   TSocketAddress& Address) {
    Address.Clear();
    TAddrInfoHints hints = Hints;
    std::vector<TAddrInfoEntry> entries;
    int code;
    if (hints.SocketType == kSocketTypeRaw) {
        hints.SocketType = 0;
        hints.Protocol = 0;
        code = SockGetAddrInfo(Host.c_str(), nullptr, hints, entries);
    } else if (Host == "0.0.0.0" || Host == "::0") {
        hints.Flags = kAiPassive;  // the wildcard address of the hinted family
        code = SockGetAddrInfo(nullptr, Port.c_str(), hints, entries);
    } else if (Host == "127.0.0.1" || Host == "::1") {
        code = SockGetAddrInfo(nullptr, Port.c_str(), hints, entries);  // the loopback of the hinted family
    } else {
        code = SockGetAddrInfo(Host.c_str(), Port.c_str(), hints, entries);
    }
    if (code == 0 && !entries.empty()) {
        int length = entries.front().AddressLength;
        if (length > static_cast<int>(sizeof(TSocketAddress))) length = sizeof(TSocketAddress);
        if (length > 0) std::memcpy(&Address, &entries.front().Address, static_cast<size_t>(length));
    }
    return code;
}

TSocketAddress TBlockSocket::PrepareAddress(const std::string& Host, const std::string& Port) {
    ReportStatus(SR_ResolveStart, Host + ":" + Port);
    lastErrorCode_ = 0;
    lastLookupCached_ = false;
    TSocketAddress result;
    // A stopped registry refuses the lookup; a started one is counted, as nothing ends it.
    struct TLookupMark {
        TSocketRegistry* Registry;
        ~TLookupMark() {
            if (Registry != nullptr) Registry->LookupEnded();
        }
    } mark{nullptr};
    if (registry_ != nullptr && !registry_->LookupStarted()) {
        NoteStopped();
    } else {
        mark.Registry = registry_;
        result = CachedLookUp(Host, Port);
        // A stop during the lookup: its answer is not used.
        if (registry_ != nullptr && registry_->Stopped()) NoteStopped();
    }
    ReportStatus(SR_ResolveDone, Host + ":" + Port);
    return result;
}

TSocketAddress TBlockSocket::CachedLookUp(const std::string& Host, const std::string& Port) {
    // An address in its own text needs no lookup to keep.
    if (lookupCache_ == nullptr || NumericHostFamily(Host) != 0 || IsPortNumberOutOfRange(Port))
        return LookUpAddress(Host, Port);
    // Everything the lookup's answer depends on besides the name: the port, the families
    // asked for, the path taken.
    const int handleFamily = SocketHandle == -1 ? 0 : UsingIPv6 ? 6 : 4;
    const std::string key = Host + '\n' + Port + '\n' + std::to_string(family_) + ',' + (PreferIP4 ? '4' : '6') + ',' +
                            std::to_string(handleFamily) + ',' + std::to_string(SocketTypeCode()) + ',' +
                            std::to_string(ProtocolCode()) + ',' + (CanUseAddrInfo() ? 'a' : 'c');
    TSocketAddress result;
    bool fromCache = false;
    const int code = lookupCache_->Find(
        key,
        [&](TSocketAddress& Address) {
            Address = LookUpAddress(Host, Port);
            // The classic path answers all ones for a name it does not know.
            if (lastErrorCode_ == 0 && !CanUseAddrInfo() && Address.Family == AF_IPV4) {
                uint32_t addressNet = 0;
                std::memcpy(&addressNet, Address.IPv4Bytes(), 4);
                if (addressNet == 0xFFFFFFFFu) return -1;
            }
            return static_cast<int>(lastErrorCode_);
        },
        result, fromCache);
    if (fromCache) {
        lastErrorCode_ = 0;
        lastLookupCached_ = true;
    }
    (void)code;
    return result;
}

TSocketAddress TBlockSocket::LookUpAddress(const std::string& Host, const std::string& Port) {
    if (IsPortNumberOutOfRange(Port)) {
        // The library would wrap such a number round to some other port: refuse it first.
        lastErrorCode_ = SE_InvalidArgument;
        return TSocketAddress();
    }
    return CanUseAddrInfo() ? ResolveByAddrInfo(Host, Port) : ResolveClassic(Host, Port);
}

bool TBlockSocket::ChooseLookupFamilies(const std::string& Host, int& First, int& Second) const {
    if (SocketHandle != -1) {
        First = UsingIPv6 ? AF_IPV6 : AF_IPV4;  // the address must suit the handle
        return false;
    }
    switch (family_) {
        case SF_IP4: First = AF_IPV4; return false;
        case SF_IP6: First = AF_IPV6; return false;
        default: break;
    }
    if (const int numeric = NumericHostFamily(Host)) {
        First = numeric;  // an address is looked up in its own family only
        return false;
    }
    First = PreferIP4 ? AF_IPV4 : AF_IPV6;
    Second = PreferIP4 ? AF_IPV6 : AF_IPV4;
    return true;
}

TSocketAddress TBlockSocket::ResolveByAddrInfo(const std::string& Host, const std::string& Port) {
    TAddrInfoHints first, second;
    const bool twoPasses = ChooseLookupFamilies(Host, first.Family, second.Family);
    first.SocketType = second.SocketType = SocketTypeCode();
    first.Protocol = second.Protocol = ProtocolCode();
    TSocketAddress result;
    int code = ResolveWithHints(Host, Port, first, result);
    lastErrorCode_ = code;
    if (code != 0 && twoPasses) {
        TSocketAddress other;
        code = ResolveWithHints(Host, Port, second, other);
        lastErrorCode_ = code;
        if (code == 0) result = other;
    }
    return result;
}

TSocketAddress TBlockSocket::ResolveClassic(const std::string& Host, const std::string& Port) {
    // The classic lookups answer shared records: hold the lock over every call and read.
    std::lock_guard<std::recursive_mutex> lock(SocketApiLock());
    TSocketAddress result;
    uint16_t port = 0;
    if (!ClassicPort(Port, port)) {
        // No meaningful port: refuse before any host lookup.
        lastErrorCode_ = SE_InvalidArgument;
        return result;
    }
    result.Family = AF_IPV4;
    result.SetPortNet(SockHtons(port));
    const uint32_t addressNet = ClassicHostAddress(Host);
    std::memcpy(result.IPv4Bytes(), &addressNet, 4);
    return result;
}

uint32_t TBlockSocket::ClassicHostAddress(const std::string& Host) {
    // The broadcast address is the one the parse cannot tell from its failure.
    if (Host == "255.255.255.255") return 0xFFFFFFFFu;
    uint32_t addressNet = SockInetAddr(Host);
    if (addressNet != 0xFFFFFFFFu) return addressNet;
    const hostent* entry = SockGetHostByName(Host);
    lastErrorCode_ = SockLastError();
    if (entry && entry->h_length == 4 && entry->h_addr_list && entry->h_addr_list[0]) {
        std::memcpy(&addressNet, entry->h_addr_list[0], 4);
        lastErrorCode_ = 0;  // an entry came back: the lookup succeeded
    }
    return addressNet;
}

void TBlockSocket::BindTo(const std::string& IP, const std::string& Port) {
    lastErrorCode_ = 0;
    if (SocketHandle == -1 && family_ == SF_Any && IP == "0.0.0.0" && Port == "0") return;
    const TSocketAddress address = PrepareAddress(IP, Port);
    if (lastErrorCode_ == 0) {
        if (SocketHandle == -1) CreateHandle(address);
        CaptureError(SockBind(SocketHandle, address));
        ReadLocalEndpoint();
        InputBuffer.clear();
    }
    RaiseIfFailed();
    ReportStatus(SR_Bound, IP + ":" + Port);
}

void TBlockSocket::ConnectTo(const std::string& IP, const std::string& Port) {
    // A connect of its own (not a step of a longer connect sequence) is a phase of its own.
    const bool phase = BeginConnectLimit();
    const TSocketAddress address = PrepareAddress(IP, Port);
    if (lastErrorCode_ == 0) {
        if (SocketHandle == -1) CreateHandle(address);
        ConnectHandle(address);
        if (lastErrorCode_ == 0) ReadEndpoints();
        InputBuffer.clear();
        LastEndWasCR = false;
        LastEndWasLF = false;
    }
    if (phase) EndConnectLimit();
    RaiseIfFailed();
    ReportStatus(SR_Connected, IP + ":" + Port);
}

void TBlockSocket::ReadEndpoints() {
    ReadLocalEndpoint();
    ReadRemoteEndpoint();
}

void TBlockSocket::ReadLocalEndpoint() {
    LocalEndpoint.Clear();
    SockLocalName(SocketHandle, LocalEndpoint);
}

void TBlockSocket::ReadRemoteEndpoint() {
    RemoteEndpoint.Clear();
    SockPeerName(SocketHandle, RemoteEndpoint);
}

}  // namespace hopcheck
