// The TCP socket: construction and the connect sequence.
#include "socket/tcpblocksocket.h"

namespace hopcheck {

TTCPBlockSocket::TTCPBlockSocket() = default;

TTCPBlockSocket::~TTCPBlockSocket() { TTCPBlockSocket::CloseConnection(); }

void TTCPBlockSocket::ConnectTo(const std::string& IP, const std::string& Port) {
    // SOCKS and the HTTP tunnel are not wired in yet: connect straight to the target.
    TBlockSocket::ConnectTo(IP, Port);
    TlsConnectStep(IP);
}

}  // namespace hopcheck
