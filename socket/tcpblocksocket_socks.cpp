// The TCP socket through a SOCKS server: the proxied connect, listening (or a SOCKS bind)
// and the endpoint queries that answer with the proxied values.
#include "platform/sockerrors.h"
#include "socket/tcpblocksocket.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
constexpr int kListenBacklog = 2147483647;  // SOMAXCONN in Windows Sockets numbers
}  // namespace

void TTCPBlockSocket::ConnectViaSocks(const std::string& Host, const std::string& Port) {
    if (SocksValuesFit(Host)) {
        TBlockSocket::ConnectTo(SocksIP, SocksPort);
        if (LastErrorCode() == 0) {
            const bool ok = SocksGreeting() && SendSocksRequest(1, Host, Port) && ReadSocksReply();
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
