// SPDX-License-Identifier: MIT
// The TCP socket: construction and the connect sequence (SOCKS, else tunnel, else direct,
// then TLS).
#include "socket/tcpblocksocket.h"

namespace hopcheck {

TTCPBlockSocket::TTCPBlockSocket() = default;

// The TLS and TCP ends here; the block socket's destructor then closes the handle, so the
// close is reported once.
TTCPBlockSocket::~TTCPBlockSocket() { EndSessionAndDrain(); }

void TTCPBlockSocket::ConnectTo(const std::string& IP, const std::string& Port) {
    // ConnectTimeout holds for the whole sequence: TCP, the proxy's handshake and TLS.
    const bool phase = BeginConnectLimit();
    try {
        if (!SocksIP.empty())
            ConnectViaSocks(IP, Port);
        else if (!HTTPTunnelIP.empty())
            ConnectViaHttpTunnel(IP, Port);
        else
            TBlockSocket::ConnectTo(IP, Port);
    } catch (...) {
        // A raised connect failure still leaves TLS switched off, as a recorded one does.
        if (lastErrorCode_ != 0) TlsConnectStep(IP);
        if (phase) EndConnectLimit();
        throw;
    }
    try {
        TlsConnectStep(IP);
    } catch (...) {
        if (phase) EndConnectLimit();
        throw;
    }
    if (phase) EndConnectLimit();
}

}  // namespace hopcheck
