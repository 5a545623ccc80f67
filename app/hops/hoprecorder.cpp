// SPDX-License-Identifier: MIT
// The hop recorder: marks the steps of an exchange as the socket and the client report them
// and reads the rest of the record from the client once the exchange has ended.
#include "app/hops/hoprecorder.h"

#include <cmath>
#include <cstring>

#include "http/http2_shared.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// Milliseconds from From to To, three decimals; a step that happened shows at least 0.001.
double Milliseconds(std::chrono::steady_clock::time_point From, std::chrono::steady_clock::time_point To) {
    const double ms = std::chrono::duration<double, std::milli>(To - From).count();
    const double rounded = std::round(ms * 1000.0) / 1000.0;
    return rounded < 0.001 ? 0.001 : rounded;
}

// The proxy the client's settings send a request for Url through; none for a direct one.
// Read before the exchange, so that a hop whose connect fails keeps its route too.
std::optional<THopProxy> ProxyOf(THTTPSend& Client, const std::string& Url) {
    const TRoute route = RouteOfClient(Client, Url);
    if (route.Kind == RK_Direct) return std::nullopt;
    int64_t port = 0;
    ParseDecimal(route.Port, port);
    return THopProxy{route.Kind, route.Host, static_cast<int>(port), route.User};
}

}  // namespace

void THopRecorder::BeginHop(THTTPSend& Client, const std::string& Url) {
    if (hops_.capacity() == hops_.size()) hops_.reserve(hops_.size() < 16 ? 16 : hops_.size() * 2);
    hops_.emplace_back();
    hops_.back().Url = Url;
    hops_.back().Proxy = ProxyOf(Client, Url);
    marks_ = TMarks();
    marks_.Start = TClock::now();
    client_ = &Client;
}

void THopRecorder::BeginRetry(THTTPSend& Client, const std::string& Url) {
    BeginHop(Client, Url);
    hops_.back().Retry = true;
}

void THopRecorder::SocketStatus(THookSocketReason Reason) {
    switch (Reason) {
        case SR_ResolveStart:
            if (!marks_.HasResolveStart) {
                marks_.ResolveStart = TClock::now();
                marks_.HasResolveStart = true;
            }
            break;
        case SR_ResolveDone:
            if (marks_.HasResolveStart && !marks_.HasResolveDone) {
                marks_.ResolveDone = TClock::now();
                marks_.HasResolveDone = true;
            }
            break;
        case SR_SocketCreated:
            marks_.NewConnection = true;
            marks_.SocketCreated = true;
            break;
        case SR_Connected:
            // A proxy's handshake reports the connection to the target last.
            marks_.Connected = TClock::now();
            marks_.HasConnected = true;
            marks_.NewConnection = true;
            marks_.PeerReached = client_ != nullptr && client_->Sock().LastErrorCode() == 0;
            break;
        case SR_BytesRead:
            if (marks_.HasSent && !marks_.HasFirstByte) {
                marks_.FirstByte = TClock::now();
                marks_.HasFirstByte = true;
            }
            break;
        default:
            break;
    }
}

void THopRecorder::ClientStep(THTTPSend& Client, THttpStep Step) {
    THopRecord& hop = hops_.back();
    switch (Step) {
        case HS_HeadComposed:
            hop.RequestHead = KeptHeadText(Client.Headers(), true, HeadKeepLimit, hop.RequestHeadTruncated);
            break;
        case HS_ConnectionReady: {
            marks_.Ready = TClock::now();
            marks_.HasReady = true;
            hop.Reused = !marks_.NewConnection;
            hop.ResolvedBy = Client.ResolvedBy();
            if (const THttp2SharedConnection* shared = Client.SharedHttp2Connection())
                RecordSharedPeer(*shared);
            else
                RecordPeer(Client.Sock());
            break;
        }
        case HS_HeadSent:
            marks_.Sent = TClock::now();
            marks_.HasSent = true;
            hop.RequestSent = true;
            // Over HTTP/2 the head goes as its fields, shown in the form the client left in Headers.
            if (Client.ProtocolSpoken() == "2") hop.RequestHead = MaskedHeadText(Client.Headers());
            // HTTP/0.9 sends its request line alone.
            if (Client.Protocol == "0.9") hop.RequestHead.erase(hop.RequestHead.find("\r\n") + 2);
            break;
        case HS_HeadReceived:
            marks_.HeadEnd = TClock::now();
            marks_.HasHeadEnd = true;
            break;
    }
}

void THopRecorder::RecordSharedPeer(const THttp2SharedConnection& Connection) {
    THopRecord& hop = hops_.back();
    hop.RemoteAddress = Connection.RemoteAddress();
    hop.RemotePort = Connection.RemotePort();
    hop.ResolvedBy = Connection.ResolvedBy();
    if (Connection.Tls()) hop.Tls = *Connection.Tls();
}

void THopRecorder::RecordPeer(TTCPBlockSocket& Sock) {
    THopRecord& hop = hops_.back();
    // A kept connection's peer is formatted once.
    if (remoteText_.empty() || std::memcmp(&remote_, &Sock.RemoteEndpoint, sizeof remote_) != 0) {
        remote_ = Sock.RemoteEndpoint;
        remoteText_ = Sock.EndpointText(Sock.RemoteEndpoint);
    }
    hop.RemoteAddress = remoteText_;
    hop.RemotePort = Sock.EndpointPort(Sock.RemoteEndpoint);
    // A name the system resolved for a new connection may have come from the run's cache.
    if (marks_.NewConnection && marks_.HasResolveDone && (hop.ResolvedBy.empty() || hop.ResolvedBy == "system"))
        hop.ResolvedBy = Sock.LastLookupFromCache() ? "cache" : "system";
    TTlsFacts facts;
    if (Sock.ReadTlsFacts(facts)) hop.Tls = std::move(facts);
}

void THopRecorder::EndHop(THTTPSend& Client, bool Ok, const TRedirectDecision& Redirect) {
    const TClock::time_point end = TClock::now();
    THopRecord& hop = hops_.back();
    // A connection that failed before it was ready (a refused TLS handshake, say) still had
    // its peer.
    if (!Ok && marks_.PeerReached && !marks_.HasReady) RecordPeer(Client.Sock());
    client_ = nullptr;
    const TMarks& m = marks_;
    THopTimings& t = hop.TimingsMs;
    if (m.NewConnection && m.HasResolveStart && m.HasResolveDone) t.Lookup = Milliseconds(m.ResolveStart, m.ResolveDone);
    if (m.HasConnected && m.HasResolveDone && m.SocketCreated) t.Connect = Milliseconds(m.ResolveDone, m.Connected);
    if (m.HasConnected && m.HasReady && hop.Tls) t.Tls = Milliseconds(m.Connected, m.Ready);
    if (m.HasReady && m.HasSent) t.Sent = Milliseconds(m.Ready, m.Sent);
    if (m.HasSent && m.HasFirstByte) t.FirstByte = Milliseconds(m.Sent, m.FirstByte);
    if (m.HasFirstByte && m.HasHeadEnd) t.Head = Milliseconds(m.FirstByte, m.HeadEnd);
    if (m.HasHeadEnd) t.Body = Milliseconds(m.HeadEnd, end);
    t.Total = Milliseconds(m.Start, end);

    // The response, when one came: its status line first, then its header lines.
    const TLineList& lines = Client.Headers();
    if (hop.RequestSent && lines.Count() > 0 && StartsWithNoCase(lines[0], "HTTP/")) {
        hop.Status = Client.ResultCode();
        hop.Reason = Client.ResultString();
        hop.ResponseHead = KeptHeadText(lines, false, HeadKeepLimit, hop.ResponseHeadTruncated);
    }
    hop.BodyBytes = hop.RequestSent ? Client.BodyBytes() : 0;
    if (hop.RequestSent) hop.Protocol = "HTTP/" + Client.ProtocolSpoken();
    hop.Alpn = Client.AlpnSelected();
    if (!Ok) {
        hop.Error = FailureOf(Client);
    }
    hop.Redirect = Redirect;
    if (OnHopDone) OnHopDone(hop, static_cast<int>(hops_.size()) - 1);
}

std::vector<THopRecord> THopRecorder::TakeHops() {
    std::vector<THopRecord> out;
    out.swap(hops_);
    return out;
}

}  // namespace hopcheck
