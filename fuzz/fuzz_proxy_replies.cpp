// SPDX-License-Identifier: MIT
// Fuzz target: the reply paths of the SOCKS 5, SOCKS 4 and CONNECT handshakes. The input's
// first byte picks the proxy kind, credentials and the cut into pieces; the rest is what the
// proxy answers, sent piece by piece over a loopback connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "socket/tcpblocksocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace hopcheck;
    if (Size < 1 || Size > 64 * 1024) return 0;
    fuzz::StartModuleOnce();
    static fuzz::TOneShotPeer peer;
    if (!peer.Ok()) std::abort();

    const uint8_t control = Data[0];
    const std::string answer(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    const int kind = control % 3;  // 0 SOCKS 5, 1 SOCKS 4, 2 CONNECT
    peer.Serve(answer, fuzz::PieceSizes(answer.size(), control >> 2), kind == 2 ? "\r\n\r\n" : "");

    TTCPBlockSocket sock;
    const std::string host = (control & 0x40) != 0 ? "10.1.2.3" : "example.test";
    if (kind == 2) {
        sock.HTTPTunnelIP = "127.0.0.1";
        sock.HTTPTunnelPort = peer.PortText();
        sock.HTTPTunnelTimeout = 2000;
        if ((control & 0x80) != 0) sock.HTTPTunnelUser = "user";
    } else {
        sock.SocksIP = "127.0.0.1";
        sock.SocksPort = peer.PortText();
        sock.SocksTimeout = 2000;
        sock.SocksType = kind == 0 ? ST_Socks5 : ST_Socks4;
        if ((control & 0x80) != 0) {
            sock.SocksUsername = "user";
            sock.SocksPassword = "pass";
        }
    }
    sock.ConnectTo(host, "80");
    const bool connected = sock.LastErrorCode() == 0;
    if (kind == 2 && connected && !sock.TunnelEstablished) std::abort();
    if (kind != 2 && connected && !sock.SocksInUse) std::abort();
    // What the endpoint queries answer must be readable whatever the proxy said.
    (void)sock.RemoteAddressText();
    (void)sock.RemotePortNumber();
    (void)sock.LocalAddressText();
    sock.CloseConnection();
    peer.Finish();
    return 0;
}
