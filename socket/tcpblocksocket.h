// The TCP socket: the SOCKS-capable socket and the TCP socket with its tunnel and TLS layers.
#pragma once

#include <cstdint>
#include <string>

#include "socket/blocksocket.h"

namespace hopcheck {

enum TSocksType : uint8_t { ST_Socks5 = 0, ST_Socks4 = 1 };
enum TSSLType : uint8_t { LT_SSLv2 = 0, LT_SSLv3 = 1, LT_TLSv1 = 2, LT_all = 3 };

// The block socket plus the settings of a SOCKS proxy.
class TSocksBlockSocket : public TBlockSocket {
public:
    TSocksBlockSocket();

    std::string SocksIP;
    std::string SocksPort = "1080";
    int32_t SocksTimeout = 60000;
    std::string SocksUsername;
    std::string SocksPassword;
    bool SocksInUse = false;
    bool SocksResolver = true;
    int32_t SocksReplyCode = 0;
    std::string SocksBoundIP;
    std::string SocksBoundPort;
    std::string ProxiedLocalIP;
    std::string ProxiedLocalPort;
    std::string ProxiedRemoteIP;
    std::string ProxiedRemotePort;
    // True while a proxy exchange is on the wire: TLS then passes transfers to the plain socket.
    bool InProxyExchange = false;
    TSocksType SocksType = ST_Socks5;
};

// A stream socket over TCP, with the HTTP tunnel settings and the TLS client session.
class TTCPBlockSocket : public TSocksBlockSocket {
public:
    TTCPBlockSocket();
    ~TTCPBlockSocket() override;

    // TLS fields.
    bool TlsEnabled() const { return tlsEnabled_; }
    bool SSLBypass = false;
    void* TlsSession = nullptr;  // the library's SSL object, owned
    void* TlsContext = nullptr;  // the library's SSL_CTX object, owned
    std::string SSLPassword;
    std::string SSLCiphers = "DEFAULT";
    std::string SSLCertificateFile;
    std::string SSLPrivateKeyFile;
    std::string SSLCertCAFile;
    uint32_t TlsErrorCode() const { return tlsErrorCode_; }
    const std::string& TlsErrorText() const { return tlsErrorText_; }
    // The server's certificate must verify and match TlsPeerName (or the connect target).
    bool SSLverifyCert = true;
    TSSLType SSLType = LT_all;
    // The host name or address the server's certificate must match; empty: the host
    // passed to ConnectTo.
    std::string TlsPeerName;

    // Tunnel fields.
    std::string HTTPTunnelIP;
    std::string HTTPTunnelPort;
    bool TunnelEstablished = false;
    std::string TunnelTargetHost;
    std::string TunnelTargetPort;
    std::string HTTPTunnelUser;
    std::string HTTPTunnelPass;
    int32_t HTTPTunnelTimeout = 30000;

    void SetTlsEnabled(bool Value);
    void TlsHandshake();
    int TlsVerifyResult();
    bool CaptureTlsError();
    bool LoadTlsCredentials();
    static int TlsPasswordCallback(char* Buffer, int Size, int RwFlag, void* UserData);

    void CloseConnection() override;
    void ConnectTo(const std::string& IP, const std::string& Port) override;
    int SendBytes(const void* Buffer, int Length) override;
    int ReceiveBytes(void* Buffer, int Length) override;
    int PendingByteCount() override;
    int SocketTypeCode() override { return 1; }
    int ProtocolCode() override { return 6; }

protected:
    // TLS is in use: enabled, not bypassed, and no proxy exchange on the wire.
    bool TlsInUse() const { return tlsEnabled_ && !SSLBypass && !InProxyExchange; }
    // The step after the TCP path is open: the handshake, or TLS off after a failed connect.
    void TlsConnectStep(const std::string& Host);

    bool tlsEnabled_ = false;
    uint32_t tlsErrorCode_ = 0;
    std::string tlsErrorText_;
};

}  // namespace hopcheck
