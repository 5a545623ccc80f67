// SPDX-License-Identifier: MIT
// The TCP socket: the SOCKS-capable socket and the TCP socket with its tunnel and TLS layers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tlsapi.h"
#include "socket/blocksocket.h"
#include "socket/tlsfacts.h"
#include "socket/tlssessioncache.h"

namespace hopcheck {

// The SOCKS protocol spoken with the proxy (SOCKS 4 includes its 4a form for host names).
enum TSocksType : uint8_t { ST_Socks5 = 0, ST_Socks4 = 1 };
// The TLS method of the context: one old protocol version, or LT_all for whatever the
// library's general client method negotiates.
enum TSSLType : uint8_t { LT_SSLv2 = 0, LT_SSLv3 = 1, LT_TLSv1 = 2, LT_all = 3 };

// The block socket plus the settings of a SOCKS proxy.
class TSocksBlockSocket : public TBlockSocket {
public:
    // No proxy set: SocksIP empty.
    TSocksBlockSocket();

    // The SOCKS server; empty: no SOCKS proxy (TTCPBlockSocket connects directly).
    std::string SocksIP;
    std::string SocksPort = "1080";
    // Milliseconds each read of a SOCKS answer may wait.
    int32_t SocksTimeout = 60000;
    // With a user name, SOCKS 5 offers user/password authentication; SOCKS 4 sends it as user id.
    std::string SocksUsername;
    std::string SocksPassword;
    // Set by a successful greeting: the endpoint queries answer with the proxied values.
    bool SocksInUse = false;
    // True: the target host text goes to the proxy as it is; false: it is resolved here
    // first (LookupFirstAddress) and the proxy gets an address.
    bool SocksResolver = true;
    // The code of the last reply read (0 or 90: granted); -1 when none was read whole.
    int32_t SocksReplyCode = 0;
    // The address and port the last reply named ("" / "0" for a malformed one).
    std::string SocksBoundIP;
    std::string SocksBoundPort;
    // What the endpoint queries answer while SocksInUse: the proxy's bound address and port
    // for the local end, the target asked for as the remote end.
    std::string ProxiedLocalIP;
    std::string ProxiedLocalPort;
    std::string ProxiedRemoteIP;
    std::string ProxiedRemotePort;
    // True while a proxy exchange is on the wire: TLS then passes transfers to the plain socket.
    bool InProxyExchange = false;
    // The protocol spoken with the proxy.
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
    // Sets SocksBoundIP / SocksBoundPort from a whole reply; a malformed one sets the port
    // "0" and leaves the address as it was (ReadSocksReply has emptied it).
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
        // Sets Flag.
        explicit TProxyExchangeScope(bool& Flag) : flag_(Flag) { flag_ = true; }
        // Clears Flag.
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

// Limits on a CONNECT reply header: more lines or more bytes end the attempt with 10055.
constexpr int TunnelReplyLineCountLimit = 1000;
constexpr size_t TunnelReplySizeLimit = 300 * 1024;
// The most of a refused CONNECT's status line that is kept and shown.
constexpr size_t TunnelStatusTextLimit = 200;

// A stream socket over TCP, with the HTTP tunnel settings and the TLS client session.
class TTCPBlockSocket : public TSocksBlockSocket {
public:
    // A stream socket: SocketTypeCode 1, ProtocolCode 6; no proxy, tunnel or TLS set.
    TTCPBlockSocket();
    // Ends the TLS session, half-closes and drains the connection here, while this class's
    // overrides still apply; the base destructor then closes the handle, so the close is
    // reported once.
    ~TTCPBlockSocket() override;

    // TLS fields.
    // True while a context and session exist (SetTlsEnabled, the handshake).
    bool TlsEnabled() const { return tlsEnabled_; }
    // With TLS enabled, transfers still go to the plain socket.
    bool SSLBypass = false;
    TTlsSession* TlsSession = nullptr;  // the library's session, owned
    TTlsContext* TlsContext = nullptr;  // the library's context, owned
    // The pass phrase the library asks for when it loads an encrypted private key.
    std::string SSLPassword;
    // The library's cipher list text for the context.
    std::string SSLCiphers = "DEFAULT";
    // PEM files loaded into the context when set: the client's certificate chain, its
    // private key and the CA certificates to trust (empty: the system's store).
    std::string SSLCertificateFile;
    std::string SSLPrivateKeyFile;
    std::string SSLCertCAFile;
    // The library's earliest queued error at the last TLS failure (0: none queued), and its text.
    uint32_t TlsErrorCode() const { return tlsErrorCode_; }
    const std::string& TlsErrorText() const { return tlsErrorText_; }
    // Why the last handshake was refused, in the library's words: the certificate check's
    // result ("certificate has expired", "hostname mismatch") or the reason of its queued
    // error; empty after a handshake that succeeded and after each new connect.
    const std::string& TlsFailureReason() const { return tlsFailureReason_; }
    // The server's certificate must verify and match TlsPeerName (or the connect target).
    bool SSLverifyCert = true;
    // The method the next SetTlsEnabled(true) uses.
    TSSLType SSLType = LT_all;
    // The host name or address the server's certificate must match; empty: the host
    // passed to ConnectTo.
    std::string TlsPeerName;
    // The application protocols the handshake offers (ALPN), most wanted first ("h2",
    // "http/1.1"); empty (the default): none is offered.
    std::vector<std::string> TlsAlpnOffer;
    // The protocol the server chose from TlsAlpnOffer in the last handshake; "" when it
    // chose none or nothing was offered, and after the session is released.
    const std::string& TlsAlpnSelected() const { return tlsAlpnSelected_; }

    // Tunnel fields.
    // The HTTP proxy for CONNECT tunnels; empty: none (used only when SocksIP is empty).
    std::string HTTPTunnelIP;
    std::string HTTPTunnelPort;
    // The last CONNECT reply had a 2xx status: RemoteAddressText / RemotePortNumber then
    // answer the tunnel's target.
    bool TunnelEstablished = false;
    // The target of the last CONNECT (an IPv6 literal in brackets) and its numeric port.
    std::string TunnelTargetHost;
    std::string TunnelTargetPort;
    // The status line of the last CONNECT reply (its line end removed, at most
    // TunnelStatusTextLimit bytes, control characters as "?"); empty when none arrived.
    std::string TunnelReplyStatus;
    // With a user name, the CONNECT carries Basic proxy authorisation.
    std::string HTTPTunnelUser;
    std::string HTTPTunnelPass;
    // Milliseconds each line of the CONNECT reply may take.
    int32_t HTTPTunnelTimeout = 30000;

    // Creates (true) or releases (false) the context and session; 10043 when the library,
    // the method, the context or the session is missing, 10022 when a file is rejected.
    void SetTlsEnabled(bool Value);
    // The client handshake on the connected handle (switching TLS on first when it is off,
    // whose failure keeps its own code); 10091 when it fails, 10013 when the server's
    // certificate does not verify or does not match the peer name. TLS is off after any
    // failure.
    void TlsHandshake();
    // The session's verification result (0 = verified); 1 without a session.
    int TlsVerifyResult();
    // Takes From's settings (what a caller sets before connecting: the hooks, the limits and
    // time-outs, the family, the SOCKS, tunnel and TLS settings), not its connection or state,
    // so that a connection kept by this socket serves the caller From was set up for.
    void TakeSettingsOf(const TTCPBlockSocket& From);
    // Empties the hooks and the deadline: for a connection kept idle, which no caller watches.
    void ForgetCaller();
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

    // EndSessionAndDrain, then the base close; LastErrorCode ends 0.
    void CloseConnection() override;
    // Through the SOCKS server when SocksIP is set, else through the HTTP tunnel when
    // HTTPTunnelIP is set, else directly; then the TLS handshake when TLS is enabled (or TLS
    // off when the connect failed, its error kept). The first error is in LastErrorCode.
    void ConnectTo(const std::string& IP, const std::string& Port) override;
    // With TLS in use: the pieces through the library; 10054 when the peer ended the
    // session, 10091 on any other TLS failure. Otherwise the base send.
    int SendBytes(const void* Buffer, int Length) override;
    // With TLS in use: one library read; 0 with 10054 when the peer ended the session (the
    // end of the stream, as a TCP close), 10091 on a TLS failure. Otherwise the base receive.
    int ReceiveBytes(void* Buffer, int Length) override;
    // With TLS in use, the decrypted bytes the library holds when there are any; else the
    // bytes the OS holds.
    int PendingByteCount() override;
    // After the peer's close notification the stream has ended: ready at once, as a closed
    // TCP connection is, though the peer may keep TCP open.
    bool WaitReadable(int Timeout) override;
    // The bytes the TLS session has decoded and holds; 0 without TLS in use.
    int SessionPendingCount() override;
    // Not while TLS is in use: its records must be decoded.
    bool CanDropInOs() const override { return !TlsInUse() && TBlockSocket::CanDropInOs(); }
    // ProxiedLocalIP while SocksInUse, else the base.
    std::string LocalAddressText() override;
    // ProxiedRemoteIP while SocksInUse, TunnelTargetHost while TunnelEstablished, else the base.
    std::string RemoteAddressText() override;
    // ProxiedLocalPort while SocksInUse, else the base.
    int LocalPortNumber() override;
    // ProxiedRemotePort while SocksInUse, TunnelTargetPort while TunnelEstablished, else the base.
    int RemotePortNumber() override;
    // A stream socket.
    int SocketTypeCode() override { return 1; }
    // TCP.
    int ProtocolCode() override { return 6; }

    // Connects to Host:Port through the SOCKS server; 10091 when the proxy refuses, 10022
    // (nothing sent) when a SOCKS 5 value exceeds 255 bytes, the transport error when the
    // exchange breaks off. Without SocksResolver the target is resolved here before the proxy
    // is contacted: 11001 when the name does not resolve, and for SOCKS 4 10047 when it has
    // IPv6 addresses only (or is an IPv6 literal); nothing is sent then.
    void ConnectViaSocks(const std::string& Host, const std::string& Port);
    // Opens a CONNECT tunnel to Host:Port through the HTTP proxy; 10091 without a 2xx status
    // (its text ends with " (proxy answered: " and the status line when one came), 10055 when
    // the reply header exceeds the tunnel reply limits, else the transport error.
    void ConnectViaHttpTunnel(const std::string& Host, const std::string& Port);
    // The first of a target's Addresses a SOCKS request can carry (IPv4 only for SOCKS 4):
    // 0 with Address set, 10047 when there are addresses of the other family only, 11001
    // when there are none ("0.0.0.0" stands for none, as LookupHost answers).
    static int32_t PickSocksAddress(const std::vector<std::string>& Addresses, bool IPv4Only, std::string& Address);
    // Listens on the bound handle (the listen error in LastErrorCode), or asks the SOCKS
    // server to bind a port (11003 when it refuses).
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
    // Offers TlsAlpnOffer in the client hello; false when a name is empty or longer than
    // 255 bytes, or the library refuses the offer.
    bool OfferAlpn();
    // Waits (bounded) for the handle before a TLS call that asked to be repeated; false when
    // it must not be repeated again.
    bool WaitForTlsRetry(int Error, int& Retries);
    // Runs one library read or write, again while the library asks for a retry and the
    // handle becomes ready (bounded); answers the call's result, its error class in Error.
    int RunTlsTransfer(const std::function<int()>& Call, int& Error);
    // Frees session and context, clears this thread's error state; TLS is off after it.
    void ReleaseTlsObjects();
    // The address a SOCKS request without SocksResolver carries for Host: Host itself when it
    // is an address, else its first address (IPv4 for SOCKS 4). False with 11001 or 10047
    // recorded when there is none the protocol can carry.
    bool ResolveSocksTarget(const std::string& Host, std::string& Address);
    // After a proxy's reply, when TLS is to start: bytes already buffered are dropped and
    // refused with 10091, as the handshake they would go to fails (the caller sets the
    // reason). A plain connection keeps them: a server may speak first. True when it refused.
    bool RefuseBytesAfterProxyReply();
    // Reads the CONNECT reply header up to its empty line and decides TunnelEstablished;
    // 10055 past the tunnel reply limits, else the read error is kept.
    void ReadTunnelReply();

    // TlsEnabled, TlsErrorCode and TlsErrorText.
    bool tlsEnabled_ = false;
    std::string tlsConnectHost_;  // the host of the last ConnectTo: the default peer name
    std::string tlsConnectPort_;  // and its port
    // The session cache this socket offers and keeps its sessions through, or null; the key
    // of the established session (server and settings), "" without one.
    TTlsSessionCache* tlsSessions_ = TTlsSessionCache::Current();
    std::string tlsSessionKey_;
    // The last handshake resumed a session kept in that cache; false without one.
    bool tlsResumed_ = false;
    uint32_t tlsErrorCode_ = 0;
    std::string tlsErrorText_;
    std::string tlsFailureReason_;
    bool tlsSessionEnded_ = false;  // a read was answered "zero return"
    std::string tlsAlpnSelected_;
};

}  // namespace hopcheck
