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

    // The SOCKS exchange, run in the order greeting, request, reply on a connection to the
    // proxy. Greeting: false on a refused method, failed authentication or a short answer
    // (transport errors stay in LastErrorCode; 10022 when a SOCKS 5 user name or password
    // exceeds 255 bytes, nothing sent).
    bool SocksGreeting();
    // Sends a connect (1) or bind (2) request; false with LastErrorCode set when the send
    // fails, or 10022 (nothing sent) when a SOCKS 5 host name exceeds 255 bytes.
    bool SendSocksRequest(uint8_t Command, const std::string& Host, const std::string& Port);
    // Reads one reply (bounded by SocksTimeout per read); false on a transport error (kept
    // in LastErrorCode), a wrong version, an unknown address type or a refusal code.
    bool ReadSocksReply();
    // The target part of a request: address (or name) and port, and for SOCKS 4 the user id.
    std::string EncodeSocksTarget(const std::string& Host, const std::string& Port);
    // Sets SocksBoundIP / SocksBoundPort from a whole reply; a malformed one leaves "" / "0".
    void DecodeSocksReply(const std::string& Reply);

    // Two bytes, high byte first.
    static std::string WordToBytes(uint16_t Value);
    // The 16-bit value at 1-based Index, high byte first; 0 when Text is too short.
    static uint16_t BytesToWord(const std::string& Text, size_t Index);
    // Four bytes of a dotted address; a part that is no number gives 0, others their low 8 bits.
    static std::string IPv4ToBytes(const std::string& Text);

protected:
    // Sets a proxy-exchange flag for its lifetime and clears it on every way out.
    class TProxyExchangeScope {
    public:
        explicit TProxyExchangeScope(bool& Flag) : flag_(Flag) { flag_ = true; }
        ~TProxyExchangeScope() { flag_ = false; }
        TProxyExchangeScope(const TProxyExchangeScope&) = delete;
        TProxyExchangeScope& operator=(const TProxyExchangeScope&) = delete;

    private:
        bool& flag_;
    };
    // False (10022 recorded) when a value a SOCKS 5 exchange for Host would carry behind a
    // length byte is longer than 255 bytes.
    bool SocksValuesFit(const std::string& Host);
};

// What a TLS session shows of itself and its peer, read while the session is up.
struct TTlsFacts {
    std::string Version;   // "TLSv1.3"
    std::string Cipher;    // "TLS_AES_256_GCM_SHA384"
    std::string Subject;   // the peer certificate's subject, RFC 4514 text
    std::string Issuer;    // its issuer, RFC 4514 text
    std::string NotAfter;  // the end of its validity, ISO 8601 UTC
    bool Verified = false; // the certificate was checked (SSLverifyCert) and passed
};

// Limits on a CONNECT reply header: more lines or more bytes end the attempt with 10055.
constexpr int TunnelReplyLineCountLimit = 1000;
constexpr size_t TunnelReplySizeLimit = 300 * 1024;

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
    // The facts of the session in use; false (Facts untouched) when TLS is not in use.
    bool ReadTlsFacts(TTlsFacts& Facts);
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
    std::string LocalAddressText() override;
    std::string RemoteAddressText() override;
    int LocalPortNumber() override;
    int RemotePortNumber() override;
    int SocketTypeCode() override { return 1; }
    int ProtocolCode() override { return 6; }

    // Connects to Host:Port through the SOCKS server; 10091 when the proxy refuses, the
    // transport error when the exchange breaks off.
    void ConnectViaSocks(const std::string& Host, const std::string& Port);
    // Opens a CONNECT tunnel to Host:Port through the HTTP proxy; 10091 without a 2xx status,
    // 10055 when the reply header exceeds the tunnel reply limits, else the transport error.
    void ConnectViaHttpTunnel(const std::string& Host, const std::string& Port);
    // Listens on the bound handle, or asks the SOCKS server to bind a port (11003 when it
    // refuses).
    virtual void StartListening();

protected:
    // TLS is in use: enabled, not bypassed, and no proxy exchange on the wire.
    bool TlsInUse() const { return tlsEnabled_ && !SSLBypass && !InProxyExchange; }
    // The first half of closing: the TLS close notification and release, then the TCP
    // half-close and the drain of what still arrives; the handle stays open.
    void EndSessionAndDrain();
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
    // Reads the CONNECT reply header up to its empty line and decides TunnelEstablished;
    // 10055 past the tunnel reply limits, else the read error is kept.
    void ReadTunnelReply();

    bool tlsEnabled_ = false;
    std::string tlsConnectHost_;  // the host of the last ConnectTo: the default peer name
    uint32_t tlsErrorCode_ = 0;
    std::string tlsErrorText_;
};

}  // namespace hopcheck
