// SPDX-License-Identifier: MIT
// The HTTP client over HTTP/2: choosing the protocol, the composed head as a stream's fields,
// and one exchange on the connection's session, read into the same results as over HTTP/1.x.
#include <string>

#include "http/http2_session.h"
#include "http/http2_shared.h"
#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

const char* const kHttp2 = "2";
// What the HTTP/2 head limits are: those of an HTTP/1.x head.
const THttp2HeadLimits kHeadLimits{HttpHeadLineLimit, HttpHeadSizeLimit, HttpHeadLineCountLimit};

// Header fields that belong to an HTTP/1.x connection and never go on an HTTP/2 stream
// (Host becomes ":authority").
bool IsConnectionField(const std::string& Name) {
    for (const char* name : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "host"})
        if (Name == name) return true;
    return false;
}

// The value of a head line: the text after its ":", without the spaces and tabs around it.
std::string FieldValue(const std::string& Line, size_t Colon) {
    const size_t first = Line.find_first_not_of(" \t", Colon + 1);
    if (first == std::string::npos) return std::string();
    const size_t last = Line.find_last_not_of(" \t");
    return Line.substr(first, last - first + 1);
}

}  // namespace

THTTPSend::TProtocolChoice::TProtocolChoice(THTTPSend& Client) : client_(Client), offered_(Client.Protocol == kHttp2) {
    client_.http2FailureReason_.clear();
    client_.alpnSelected_.clear();
    client_.sharedConnection_.reset();
    client_.offersHttp2_ = offered_;
    if (offered_) client_.Protocol = "1.1";
    client_.protocolSpoken_ = client_.Protocol;
    // Other protocols offer nothing, so their handshakes stay as they were.
    client_.sock_->TlsAlpnOffer.clear();
    if (offered_) client_.sock_->TlsAlpnOffer = {"h2", "http/1.1"};
}

THTTPSend::TProtocolChoice::~TProtocolChoice() {
    if (offered_) client_.Protocol = kHttp2;
    client_.offersHttp2_ = false;
}

bool THTTPSend::KeptHttp2Usable() { return offersHttp2_ && h2_->TakeIdleInput() && h2_->CanTakeStream(); }

bool THTTPSend::SpeaksHttp2(const TExchange& X) {
    alpnSelected_ = sock_->TlsAlpnSelected();
    if (X.Reused) return h2_ != nullptr;
    h2_.reset();
    if (!offersHttp2_ || X.PlainProxy) return false;
    const bool h2 = X.Https ? alpnSelected_ == "h2" : Http2PriorKnowledge;
    if (!h2) return false;
    h2_ = std::make_unique<THttp2Session>(*sock_, kHeadLimits);
    // A session that could not be made fails the exchange as HTTP/2 (its Failure tells why).
    h2_->Start();
    return true;
}

void THTTPSend::Http2Fields(const TExchange& X, THttp2Stream& Stream) {
    TLineList& headers = *headers_;
    // The request line: "METHOD target HTTP/1.1".
    const std::string requestLine = headers[0];
    const std::string method = TextBefore(requestLine, " ");
    const std::string target = TextBefore(TextAfter(requestLine, " "), " ");
    std::string authority;
    std::vector<std::pair<std::string, std::string>> fields;
    for (int i = 1; i < headers.Count(); ++i) {
        const std::string& line = headers[i];
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos) continue;
        const std::string name = LowerAscii(line.substr(0, colon));
        const std::string value = FieldValue(line, colon);
        if (name == "host" && authority.empty()) authority = value;
        if (IsConnectionField(name) || (name == "te" && !SameTextAscii(value, "trailers"))) continue;
        fields.emplace_back(name, value);
    }
    if (authority.empty()) {
        const std::string hostText = TBlockSocket::UriHostText(X.Url.Host);
        authority = X.Url.Port != (X.Https ? "443" : "80") ? hostText + ":" + X.Url.Port : hostText;
    }
    Stream.Fields = {{":method", method}, {":scheme", X.Https ? "https" : "http"}, {":authority", authority},
                     {":path", target}};
    Stream.Fields.insert(Stream.Fields.end(), fields.begin(), fields.end());
    // The head as it goes: the request line with the protocol spoken, the authority as its
    // host line, then the fields sent.
    headers.Clear();
    headers.Add(method + " " + target + " HTTP/2");
    headers.Add("host: " + authority);
    for (const auto& field : fields) headers.Add(field.first + ": " + field.second);
    headers.Add(std::string());
}

bool THTTPSend::TakeHttp2Body(const char* Data, size_t Size) {
    // Called from within the session: the failure is recorded here and reported after it.
    if (MaxFileSize > 0 && BodySoFar() + static_cast<int64_t>(Size) > MaxFileSize) {
        overFileSize_ = true;
        return false;
    }
    document_->Write(Data, Size);
    DropCountedBody();
    return true;
}

void THTTPSend::TakeHttp2Head(const THttp2Stream& Stream) {
    ResetRequest();
    TLineList& headers = *headers_;
    // The status line as HTTP/2 has none: the protocol and the number, no reason.
    headers.Add("HTTP/2 " + std::to_string(Stream.Status));
    for (const std::string& line : Stream.HeadLines) headers.Add(line);
    headers.Add(std::string());
    resultCode_ = Stream.Status;
    resultString_.clear();
    for (const std::string& line : Stream.HeadLines) {
        if (StartsWith(line, "content-type:")) MimeType = TrimControls(TextAfter(line, ":"));
        // A Content-Length above MaxFileSize fails before any body byte is taken.
        int64_t length = 0;
        if (StartsWith(line, "content-length:") && ParseDecimal(TrimControls(TextAfter(line, ":")), length) &&
            MaxFileSize > 0 && length > MaxFileSize)
            overFileSize_ = true;
    }
}

bool THTTPSend::FailHttp2Stream(const THttp2Stream& Stream, const THttp2Failure& Failure) {
    int32_t code = Failure.Code;
    std::string reason = Failure.Reason;
    if (Stream.OverLimit) {
        code = SE_NoBufferSpace;
        reason.clear();
        overLimit_ = true;
    } else if (overFileSize_) {
        code = SE_MessageTooLong;
    } else if (code == 0 && Stream.ResetByPeer) {
        code = SE_ConnectionReset;
        reason = "HTTP/2 stream reset by the server: " + THttp2Session::ErrorCodeName(Stream.CloseCode);
    } else if (code == 0 && Stream.Closed && Failure.GoawayPassed) {
        code = SE_ConnectionReset;
        reason = "HTTP/2 GOAWAY from the server: " + THttp2Session::ErrorCodeName(Failure.GoawayCode);
    } else if (code == 0) {
        code = SE_ConnectionAborted;
        reason = "HTTP/2 stream ended early: " + THttp2Session::ErrorCodeName(Stream.CloseCode);
    }
    // A stream the server reset, or one over a head limit, leaves the connection as it was.
    if (h2_ && (!Failure.ConnectionGoesOn || overFileSize_)) DropConnection();
    http2FailureReason_ = reason;
    sock_->SetLastError(code);
    sock_->RaiseIfFailed();
    return false;
}

void THTTPSend::PrepareHttp2Stream(TExchange& X, THttp2Stream& Stream, std::string& Body) {
    Http2Fields(X, Stream);
    // The body is sent from a copy: the document makes room for the response meanwhile.
    Body = X.SendBody ? std::string(document_->Data(), static_cast<size_t>(X.BodySize)) : std::string();
    if (X.SendBody) {
        Stream.Body = Body.data();
        Stream.BodySize = Body.size();
        uploadSize_ = static_cast<int32_t>(Body.size());
    }
    // Inside the session: room for the response once its head is in, then its body.
    Stream.OnHead = [this, &Stream] { TakeHttp2Head(Stream); };
    Stream.OnData = [this](const char* Data, size_t Size) { return TakeHttp2Body(Data, Size); };
}

bool THTTPSend::EndHttp2Stream(TExchange& X, THttp2Stream& Stream, bool Ran, const THttp2Failure& Failure,
                               bool& Refused) {
    const bool hasBody = ResponseHasBody(X);
    const bool whole = Ran && Stream.HeadDone && !overFileSize_ && (Stream.Closed ? Stream.CloseCode == 0 : !hasBody);
    if (!whole) {
        // Not taken at all: no head came, and the server never saw the stream or said so.
        Refused = X.Reused && !Stream.HeadDone && !Stream.OverLimit &&
                  (Stream.CloseCode == THttp2Session::RefusedStreamCode || Failure.GoawayPassed ||
                   (Failure.Code == SE_ConnectionReset && Stream.BodyBytes == 0));
        if (!Stream.HeadDone) resultCode_ = 500;
        return FailHttp2Stream(Stream, Failure);
    }
    if (KeepDocument)
        bodyBytes_ = document_->Size();
    else
        DropCountedBody();
    return true;
}

THTTPSend::THttp2Failure THTTPSend::OwnHttp2Failure(const THttp2Stream& Stream) const {
    const THttp2Session& h2 = *h2_;
    THttp2Failure failure;
    failure.Code = h2.FailureCode();
    failure.Reason = h2.FailureReason();
    failure.GoawayPassed = h2.GoawayReceived() && Stream.Id > h2.GoawayLastStreamId();
    failure.GoawayCode = h2.GoawayCode();
    failure.ConnectionGoesOn = h2.FailureCode() == 0 && h2.CanTakeStream();
    return failure;
}

bool THTTPSend::RunHttp2Stream(TExchange& X, bool& Refused) {
    Refused = false;
    THttp2Stream stream;
    std::string body;
    PrepareHttp2Stream(X, stream, body);
    THttp2Session& h2 = *h2_;
    if (!h2.Submit(stream)) return FailHttp2Stream(stream, OwnHttp2Failure(stream));
    const int timeout = Timeout;
    // The request's HEADERS go out with the first send.
    X.RequestSent = h2.RunUntil([] { return true; }, timeout);
    if (X.RequestSent && OnStep) OnStep(*this, HS_HeadSent);
    const auto ended = [&] { return stream.Closed || overFileSize_; };
    bool ran = X.RequestSent && h2.RunUntil([&] { return stream.HeadDone || ended(); }, timeout);
    if (ran && stream.HeadDone && OnStep) OnStep(*this, HS_HeadReceived);
    const bool hasBody = ResponseHasBody(X);
    if (ran && stream.HeadDone && hasBody) ran = h2.RunUntil(ended, timeout);
    return EndHttp2Stream(X, stream, ran, OwnHttp2Failure(stream), Refused);
}

bool THTTPSend::ExchangeOverHttp2(TExchange& X) {
    protocolSpoken_ = kHttp2;
    if (h2_->FailureCode() != 0) {
        sock_->SetLastError(h2_->FailureCode());
        http2FailureReason_ = h2_->FailureReason();
        DropConnectionKeepingError();
        return false;
    }
    bool refused = false;
    bool result = RunHttp2Stream(X, refused);
    if (!result && refused) {
        // A kept connection the server was closing: the request goes once more, on a new one.
        http2FailureReason_.clear();
        X.SendBody = X.BodySize > 0;
        if (!ConnectOrReuse(X, false)) return false;
        if (!SpeaksHttp2(X)) {
            sock_->SetLastError(SE_ConnectionReset);
            http2FailureReason_ = "the server no longer speaks HTTP/2";
            DropConnectionKeepingError();
            return false;
        }
        result = RunHttp2Stream(X, refused);
    }
    document_->SetPosition(0);
    if (result || resultCode_ != 500) CollectCookies(X.Url.Host, X.Https);
    return result;
}

// The client's own socket after it was handed to a shared connection: a new one with the
// same settings (those the run applies to a client and those of the constructor).
void THTTPSend::RenewSocket() {
    std::unique_ptr<TTCPBlockSocket> fresh = FreshSocket();
    handedOver_ = std::move(sock_);
    sock_ = std::move(fresh);
}

bool THTTPSend::TryExchangeOnSharedHttp2(TExchange& X, bool& Result) {
    // Shared: direct connections that speak HTTP/2 (TLS with h2, or prior knowledge).
    if (!Http2Pool || !offersHttp2_ || RouteKey(X.Https, X.PlainProxy) != DirectRouteKey(X.Https)) return false;
    if (!X.Https && !Http2PriorKnowledge) return false;
    const std::string key = std::string(X.Https ? "https" : "http") + '\0' + TargetHost + '\0' + TargetPort;
    bool failedToOpen = false;
    const THttp2Pool::TOpen open = [&](bool& Http11, std::string& ResolvedBy) -> std::unique_ptr<TTCPBlockSocket> {
        Http11 = false;
        if (!OpenConnection(X.Https, X.Url.Host, DirectRouteKey(X.Https))) {
            failedToOpen = true;
            return nullptr;
        }
        alpnSelected_ = sock_->TlsAlpnSelected();
        if (X.Https && alpnSelected_ != "h2") {
            // The origin speaks HTTP/1.1: this connection serves the exchange as it is.
            Http11 = true;
            return nullptr;
        }
        ResolvedBy = resolvedBy_ == "system" && sock_->LastLookupFromCache() ? "cache" : resolvedBy_;
        RenewSocket();
        ConnectedHost.clear();
        ConnectedPort.clear();
        ConnectedRoute.clear();
        return std::move(handedOver_);
    };
    bool http11 = false;
    // A stream no answer came for, on a connection the server was closing, goes again on a
    // new one; with many clients on one origin a new connection may be closing too by then,
    // so it is tried up to three times, and then on a connection of the client's own, where
    // it is the first stream.
    bool refused = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::shared_ptr<THttp2SharedConnection> connection = Http2Pool->ConnectionFor(key, open, http11);
        if (failedToOpen) {
            Result = false;
            return true;
        }
        if (!connection) return false;  // HTTP/1.1 on the client's own connection
        sharedConnection_ = connection;
        protocolSpoken_ = kHttp2;
        if (X.Https) alpnSelected_ = "h2";
        X.Reused = true;
        if (OnStep) OnStep(*this, HS_ConnectionReady);
        THttp2Stream stream;
        std::string body;
        PrepareHttp2Stream(X, stream, body);
        THttp2Failure failure;
        const bool ran = connection->Run(stream, Timeout, sock_->Deadline, failure.Code, failure.Reason);
        X.RequestSent = stream.RequestSent || stream.HeadDone;
        if (X.RequestSent && OnStep) OnStep(*this, HS_HeadSent);
        if (stream.HeadDone && OnStep) OnStep(*this, HS_HeadReceived);
        failure.GoawayPassed = stream.CloseCode == THttp2Session::RefusedStreamCode && !stream.HeadDone;
        failure.ConnectionGoesOn = true;
        Result = EndHttp2Stream(X, stream, ran, failure, refused);
        if (Result || !refused) break;
        // Refused by a connection the server was closing: once more, on a new one.
        http2FailureReason_.clear();
        X.SendBody = X.BodySize > 0;
    }
    if (!Result && refused) {
        sharedConnection_.reset();
        return false;
    }
    document_->SetPosition(0);
    if (Result || resultCode_ != 500) CollectCookies(X.Url.Host, X.Https);
    return true;
}

}  // namespace hopcheck
