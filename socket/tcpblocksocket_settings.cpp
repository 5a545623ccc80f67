// SPDX-License-Identifier: MIT
// The TCP socket's settings handed from one socket to another, for a connection that moves
// between callers.
#include "socket/tcpblocksocket.h"

namespace hopcheck {

// Makes a socket behave as another was configured, by assigning its hooks, limits, proxy, TLS and
// tunnel values over the receiver's own. The handle, the TLS context and session, and the proxied
// endpoints are not carried over. ForgetCaller later drops the four hooks and the deadline but
// keeps the rest.
void TTCPBlockSocket::TakeSettingsOf(const TTCPBlockSocket& From) {
    // The hooks and limits of the base.
    OnStatus = From.OnStatus;
    OnReadFilter = From.OnReadFilter;
    OnWriteFilter = From.OnWriteFilter;
    OnCreateSocket = From.OnCreateSocket;
    RaiseExcept = From.RaiseExcept;
    MaxLineLength = From.MaxLineLength;
    MaxSendBandwidth = From.MaxSendBandwidth;
    MaxRecvBandwidth = From.MaxRecvBandwidth;
    ConvertLineEnd = From.ConvertLineEnd;
    PreferIP4 = From.PreferIP4;
    InterPacketTimeout = From.InterPacketTimeout;
    SendMaxChunk = From.SendMaxChunk;
    Deadline = From.Deadline;
    ConnectTimeout = From.ConnectTimeout;
    family_ = From.family_;
    // The SOCKS server.
    SocksIP = From.SocksIP;
    SocksPort = From.SocksPort;
    SocksTimeout = From.SocksTimeout;
    SocksUsername = From.SocksUsername;
    SocksPassword = From.SocksPassword;
    // When false, ConnectViaSocks looks the target up itself before contacting the proxy.
    SocksResolver = From.SocksResolver;
    SocksType = From.SocksType;
    // TLS.
    SSLBypass = From.SSLBypass;
    SSLPassword = From.SSLPassword;
    // SetTlsEnabled reads this while building the context, so a context that already exists keeps
    // its earlier ciphers.
    SSLCiphers = From.SSLCiphers;
    SSLCertificateFile = From.SSLCertificateFile;
    SSLPrivateKeyFile = From.SSLPrivateKeyFile;
    SSLCertCAFile = From.SSLCertCAFile;
    SSLverifyCert = From.SSLverifyCert;
    SSLType = From.SSLType;
    // If empty, PrepareServerCheck uses the host given to TlsConnectStep.
    TlsPeerName = From.TlsPeerName;
    // An empty name or one over 255 bytes fails the handshake with SE_InvalidArgument.
    TlsAlpnOffer = From.TlsAlpnOffer;
    // The HTTP tunnel.
    HTTPTunnelIP = From.HTTPTunnelIP;
    HTTPTunnelPort = From.HTTPTunnelPort;
    HTTPTunnelUser = From.HTTPTunnelUser;
    HTTPTunnelPass = From.HTTPTunnelPass;
    HTTPTunnelTimeout = From.HTTPTunnelTimeout;
}

void TTCPBlockSocket::ForgetCaller() {
    OnStatus = nullptr;
    OnReadFilter = nullptr;
    OnWriteFilter = nullptr;
    OnCreateSocket = nullptr;
    Deadline = TDeadline();
}

}  // namespace hopcheck
