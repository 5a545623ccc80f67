// SPDX-License-Identifier: MIT
// The TCP socket through a SOCKS server: the proxied connect, listening (or a SOCKS bind)
// and the endpoint queries that answer with the proxied values.
#include <vector>

#include "platform/sockerrors.h"
#include "socket/tcpblocksocket.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
constexpr int kListenBacklog = 2147483647;  // SOMAXCONN in Windows Sockets numbers
}  // namespace

bool TTCPBlockSocket::ResolveSocksTarget(const std::string& Host, std::string& Address) {
    Address.clear();
    const bool v4Only = SocksType == ST_Socks4;
    const int family = NumericHostFamily(Host);
    if (family == AF_IPV4) {
        Address = Host;
        return true;
    }
    // An IPv6 address stands for itself; anything else is a name to look up.
    std::vector<std::string> list;
    if (family == AF_IPV6)
        list.push_back(Host);
    else
        LookupHost(Host, list);
    const int32_t code = PickSocksAddress(list, v4Only, Address);
    if (code == 0) return true;
    SetLastError(code);
    SetLastErrorText(GetErrorDesc(code));
    return false;
}

int32_t TTCPBlockSocket::PickSocksAddress(const std::vector<std::string>& Addresses, bool IPv4Only,
                                          std::string& Address) {
    Address.clear();
    bool found = false;
    for (const std::string& entry : Addresses) {
        if (entry == "0.0.0.0") continue;  // LookupHost's answer for a name it cannot find
        found = true;
        if (!IPv4Only || NumericHostFamily(entry) == AF_IPV4) {
            Address = entry;
            return 0;
        }
    }
    return found ? SE_AddressFamilyNotSupported : SE_HostNotFound;
}

void TTCPBlockSocket::ConnectViaSocks(const std::string& Host, const std::string& Port) {
    // Without the proxy's resolver the target's address is found here, before the proxy is
    // contacted, so a name that does not resolve is never sent on as 0.0.0.0.
    std::string target = Host;
    if (SocksValuesFit(Host) && (SocksResolver || ResolveSocksTarget(Host, target))) {
        TBlockSocket::ConnectTo(SocksIP, SocksPort);
        if (LastErrorCode() == 0) {
            const bool ok = SocksGreeting() && SendSocksRequest(1, target, Port) && ReadSocksReply();
            if (!ok && LastErrorCode() == 0) SetLastError(SE_SystemNotReady);
            // Copied after a failed exchange too: the values may be those of an earlier reply.
            ProxiedLocalIP = SocksBoundIP;
            ProxiedLocalPort = SocksBoundPort;
            ProxiedRemoteIP = Host;
            ProxiedRemotePort = Port;
        }
    }
    RaiseIfFailed();
    ReportStatus(SR_Connected, Host + ":" + Port);
}

void TTCPBlockSocket::StartListening() {
    if (SocksIP.empty()) {
        CaptureError(SockListen(SocketHandle, kListenBacklog));
        ReadEndpoints();
    } else {
        // The address and port to bind are those known before the proxy connection exists.
        std::string address = LocalAddressText();
        if (address == "0.0.0.0") address = LocalHostName();
        const std::string port = std::to_string(LocalPortNumber());
        if (SocksValuesFit(address)) {
            TBlockSocket::ConnectTo(SocksIP, SocksPort);
            const bool ok = SocksGreeting() && SendSocksRequest(2, address, port) && ReadSocksReply();
            if (!ok && LastErrorCode() == 0) SetLastError(SE_NoRecovery);
            ProxiedLocalIP = SocksBoundIP == "0.0.0.0" ? SocksIP : SocksBoundIP;
            ProxiedLocalPort = SocksBoundPort;
            ProxiedRemoteIP.clear();
            ProxiedRemotePort.clear();
        }
    }
    RaiseIfFailed();
    ReportStatus(SR_Listening, std::string());
}

std::string TTCPBlockSocket::LocalAddressText() {
    if (SocksInUse) return ProxiedLocalIP;
    return TBlockSocket::LocalAddressText();
}

std::string TTCPBlockSocket::RemoteAddressText() {
    if (SocksInUse) return ProxiedRemoteIP;
    if (TunnelEstablished) return TunnelTargetHost;
    return TBlockSocket::RemoteAddressText();
}

int TTCPBlockSocket::LocalPortNumber() {
    if (SocksInUse) return StrToIntDef(ProxiedLocalPort, 0);
    return TBlockSocket::LocalPortNumber();
}

int TTCPBlockSocket::RemotePortNumber() {
    if (SocksInUse) return LookupPort(ProxiedRemotePort);
    if (TunnelEstablished) return StrToIntDef(TunnelTargetPort, 0);
    return TBlockSocket::RemotePortNumber();
}

}  // namespace hopcheck
