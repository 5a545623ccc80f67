// The TCP socket: the SOCKS-capable socket and the TCP socket with its tunnel and TLS layers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/tlsapi.h"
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
    TTlsSession* TlsSession = nullptr;  // the library's session, owned
    TTlsContext* TlsContext = nullptr;  // the library's context, owned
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

    // Creates (true) or releases (false) the context and session; 10043 when the library,
    // the method, the context or the session is missing, 10022 when a file is rejected.
    void SetTlsEnabled(bool Value);
    // The client handshake on the connected handle; 10091 when it fails, 10013 when the
    // server's certificate does not verify or does not match the peer name. TLS is off
    // after any failure.
    void TlsHandshake();
    // The session's verification result (0 = verified); 1 without a session.
    int TlsVerifyResult();
    // Moves the library's earliest queued error into TlsErrorCode / TlsErrorText and drops
    // the rest; true when nothing was queued.
    bool CaptureTlsError();
    // Loads the certificate chain, private key and CA files that are set; false (error
    // captured) at the first one the library rejects, or without a context.
    bool LoadTlsCredentials();
    // The pass-phrase procedure: copies the socket's SSLPassword (cut to Size - 1 bytes)
    // and a zero byte into Buffer and answers its length.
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
    // Sets SNI and, with SSLverifyCert, the name or address the certificate must match;
    // false when the check cannot be set up.
    bool PrepareServerCheck();
    // Waits (bounded) for the handle before a TLS call that asked to be repeated; false when
    // it must not be repeated again.
    bool WaitForTlsRetry(int Error, int& Retries);
    // Runs one library read or write, again while the library asks for a retry and the
    // handle becomes ready (bounded); answers the call's result, its error class in Error.
    int RunTlsTransfer(const std::function<int()>& Call, int& Error);
    void ReleaseTlsObjects();

    bool tlsEnabled_ = false;
    std::string tlsConnectHost_;  // the host of the last ConnectTo: the default peer name
    uint32_t tlsErrorCode_ = 0;
    std::string tlsErrorText_;
};

}  // namespace hopcheck
