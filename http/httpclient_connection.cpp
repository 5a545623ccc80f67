// SPDX-License-Identifier: MIT
// The HTTP client's connection: the proxy hand-over, the TLS switch, opening, reusing and
// dropping the connection.
#include <memory>
#include <string>

#include "http/http1_pool.h"
#include "http/http2_session.h"
#include "http/httpclient.h"
#include "platform/sockerrors.h"

namespace hopcheck {

bool THTTPSend::ConnectOrReuse(TExchange& X, bool MayReuse) {
    // A new connection, or the one left open when the server has neither closed it nor
    // sent anything unasked (bytes still buffered count as unasked). The route counts too
    // (see RouteKey).
    const std::string route = RouteKey(X.Https, X.PlainProxy);
    X.Reused = MayReuse && ConnectedHost == TargetHost && ConnectedPort == TargetPort && ConnectedRoute == route &&
               (h2_ ? KeptHttp2Usable() : !KeptConnectionDisturbed(*sock_));
    // Else one another client kept for the same way, under Protocol "2" only when it speaks
    // HTTP/1.1 there already.
    if (!X.Reused && MayReuse && Http1Pool) X.Reused = TakePooledConnection(X, route);
    if (!X.Reused && !OpenConnection(X.Https, X.Url.Host, route)) return false;
    if (OnStep) OnStep(*this, HS_ConnectionReady);
    return true;
}

std::string THTTPSend::RouteKey(bool Https, bool PlainProxy) const {
    const TTCPBlockSocket& s = *sock_;
    const char sep = '\0';
    const std::string tls = std::string(Https ? "tls" : "plain") + sep;
    if (!s.SocksIP.empty())
        return tls + "socks" + sep + std::to_string(s.SocksType) + sep + (s.SocksResolver ? "remote" : "local") +
               sep + s.SocksIP + sep + s.SocksPort + sep + s.SocksUsername + sep + s.SocksPassword;
    if (!s.HTTPTunnelIP.empty())
        return tls + "tunnel" + sep + s.HTTPTunnelIP + sep + s.HTTPTunnelPort + sep + s.HTTPTunnelUser + sep +
               s.HTTPTunnelPass;
    if (PlainProxy) return tls + "proxy" + sep + ProxyHost + sep + ProxyPort + sep + ProxyUser + sep + ProxyPass;
    return DirectRouteKey(Https);
}

std::string THTTPSend::DirectRouteKey(bool Https) { return std::string(Https ? "tls" : "plain") + '\0' + "direct"; }

std::string THTTPSend::PoolKey(const std::string& Route, const std::string& Host, const std::string& Port,
                               const std::string& PeerName) {
    return Route + '\0' + Host + '\0' + Port + '\0' + PeerName;
}

void THTTPSend::ParkConnection() {
    if (!Http1Pool || h2_ || ConnectedRoute.empty() || sock_->SocketHandle == -1) return;
    const std::string key =
        PoolKey(ConnectedRoute, ConnectedHost, ConnectedPort, sock_->TlsEnabled() ? sock_->TlsPeerName : "");
    // The client's socket from now on: the spare one, or a new one, with the same settings.
    std::unique_ptr<TTCPBlockSocket> replacement = std::move(spare_);
    if (replacement)
        replacement->TakeSettingsOf(*sock_);
    else
        replacement = FreshSocket();
    std::unique_ptr<TTCPBlockSocket> parked = std::move(sock_);
    sock_ = std::move(replacement);
    parked->ForgetCaller();
    ConnectedHost.clear();
    ConnectedPort.clear();
    ConnectedRoute.clear();
    Http1Pool->Keep(key, THttp1Idle{std::move(parked), resolvedBy_});
}

bool THTTPSend::TakePooledConnection(const TExchange& X, const std::string& Route) {
    if (offersHttp2_) return false;  // a new connection offers h2
    ParkConnection();
    THttp1Idle idle = Http1Pool->Take(PoolKey(Route, TargetHost, TargetPort, X.Https ? X.Url.Host : ""));
    if (!idle.Socket) return false;
    idle.Socket->TakeSettingsOf(*sock_);
    // The client's own socket, its connection closed, waits for the next park.
    DropConnection();
    spare_ = std::move(sock_);
    sock_ = std::move(idle.Socket);
    resolvedBy_ = idle.ResolvedBy;
    ConnectedHost = TargetHost;
    ConnectedPort = TargetPort;
    ConnectedRoute = Route;
    return true;
}

bool THTTPSend::OpenConnection(bool Https, const std::string& Host, const std::string& Route) {
    // A closed socket has no target any more, so a failure below leaves nothing to reuse.
    DropConnection();
    sock_->BindTo(IPInterface, "0");
    if (sock_->LastErrorCode() != 0) return false;
    if (!SwitchTls(Https, Host)) return false;
    // A rule may send a direct connection elsewhere; the host keeps its name everywhere else.
    const bool direct = Route == DirectRouteKey(Https);
    const TConnectPlace place = ConnectRule && direct ? ConnectRule(TargetHost, TargetPort) : TConnectPlace();
    resolvedBy_ = place.By.empty() || place.Hosts.empty() ? "system" : place.By;
    if (resolvedBy_ == "system")
        sock_->ConnectTo(TargetHost, TargetPort);
    else
        sock_->ConnectTo(place.Hosts.front(), place.Port);
    if (sock_->LastErrorCode() != 0) {
        DropConnectionKeepingError();
        return false;
    }
    if (sock_->HasBufferedInput() || (!Https && sock_->PendingByteCount() > 0)) {
        // An HTTP server never speaks first: bytes there before the request (a proxy's, sent
        // after its reply) are no answer to it. (Over TLS the server may rightly have sent
        // more of the session already.)
        EndConnectionWith(SE_BytesBeforeRequest);
        return false;
    }
    ConnectedHost = TargetHost;
    ConnectedPort = TargetPort;
    ConnectedRoute = Route;
    return true;
}

void THTTPSend::HandOverTunnelSettings(bool Https) {
    if (Https) {
        sock_->HTTPTunnelIP = ProxyHost;
        sock_->HTTPTunnelPort = ProxyPort;
        sock_->HTTPTunnelUser = ProxyUser;
        sock_->HTTPTunnelPass = ProxyPass;
    } else {
        sock_->HTTPTunnelIP.clear();
        sock_->HTTPTunnelPort.clear();
        sock_->HTTPTunnelUser.clear();
        sock_->HTTPTunnelPass.clear();
    }
}

bool THTTPSend::SwitchTls(bool Https, const std::string& Host) {
    sock_->TlsPeerName = Host;
    sock_->SetTlsEnabled(Https);
    if (sock_->LastErrorCode() != 0) return false;
    if (Https && Timeout > 0) {
        // The handshake and the library's reads block on the handle itself, outside the
        // socket's own waits: a server that accepts and then stays silent must not hold the
        // exchange for ever, so the handle's own waits are bounded by Timeout as well.
        for (const TSocketOptionKind kind : {OPT_RecvTimeout, OPT_SendTimeout}) {
            auto option = std::make_unique<TSocketOption>();
            option->Kind = kind;
            option->Amount = Timeout;
            sock_->QueueOption(std::move(option));
        }
    }
    return true;
}

void THTTPSend::DropConnection() {
    h2_.reset();
    sock_->CloseConnection();
    ConnectedHost.clear();
    ConnectedPort.clear();
    ConnectedRoute.clear();
}

void THTTPSend::EndConnectionWith(int32_t Code) {
    DropConnection();
    sock_->SetLastError(Code);
    sock_->RaiseIfFailed();
}

void THTTPSend::DropConnectionKeepingError() {
    const int32_t code = sock_->LastErrorCode();
    const std::string text = sock_->LastErrorText();
    DropConnection();
    sock_->SetLastError(code);
    sock_->SetLastErrorText(text);
}

}  // namespace hopcheck
