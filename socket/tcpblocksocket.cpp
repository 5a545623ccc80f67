// SPDX-License-Identifier: MIT
// The TCP socket: construction and the connect sequence (SOCKS, else tunnel, else direct,
// then TLS, refused when the proxy sent bytes before it).
#include "platform/sockerrors.h"
#include "socket/tcpblocksocket.h"

namespace hopcheck {

TTCPBlockSocket::TTCPBlockSocket() = default;

// The TLS and TCP ends here; the block socket's destructor then closes the handle, so the
// close is reported once.
TTCPBlockSocket::~TTCPBlockSocket() { EndSessionAndDrain(); }

void TTCPBlockSocket::ConnectTo(const std::string& IP, const std::string& Port) {
    // ConnectTimeout holds for the whole sequence: TCP, the proxy's handshake and TLS.
    const bool phase = BeginConnectLimit();
    const bool proxied = !SocksIP.empty() || !HTTPTunnelIP.empty();
    bool early = false;
    try {
        if (!SocksIP.empty())
            ConnectViaSocks(IP, Port);
        else if (!HTTPTunnelIP.empty())
            ConnectViaHttpTunnel(IP, Port);
        else
            TBlockSocket::ConnectTo(IP, Port);
        if (proxied && lastErrorCode_ == 0) early = RefuseBytesAfterProxyReply();
    } catch (...) {
        // A raised connect failure still leaves TLS switched off, as a recorded one does.
        if (lastErrorCode_ != 0) TlsConnectStep(IP);
        if (phase) EndConnectLimit();
        throw;
    }
    tlsConnectPort_ = Port;
    try {
        TlsConnectStep(IP);
        if (early) {
            tlsFailureReason_ = "bytes from the proxy before the TLS handshake";
            RaiseIfFailed();
        }
    } catch (...) {
        if (phase) EndConnectLimit();
        throw;
    }
    if (phase) EndConnectLimit();
}

bool TTCPBlockSocket::RefuseBytesAfterProxyReply() {
    // The TLS client speaks first: whatever the proxy sent after its reply (in the same
    // packet, so already buffered here) came before the handshake began, and would have gone
    // to it, which such bytes fail. They are never served as the server's.
    if (!tlsEnabled_ || !HasBufferedInput()) return false;
    InputBuffer.clear();
    SetLastError(SE_SystemNotReady);
    return true;
}

}  // namespace hopcheck
