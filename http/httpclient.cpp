// SPDX-License-Identifier: MIT
// The HTTP client: construction, and one exchange as the sequence of its steps.
#include "http/httpclient.h"

#include "http/http2_session.h"
#include "http/http2_shared.h"

namespace hopcheck {

THTTPSend::THTTPSend() {
    // Over the base's defaults: the HTTP port, and a time-out long enough for slow servers.
    Timeout = 90000;
    TargetPort = "80";
    sock_->ConvertLineEnd = true;
    sock_->SetReceiveBufferSize(65535);
    sock_->SetSendBufferSize(65535);
}

std::unique_ptr<TTCPBlockSocket> THTTPSend::FreshSocket() const {
    std::unique_ptr<TTCPBlockSocket> fresh = std::make_unique<TTCPBlockSocket>();
    fresh->SetReceiveBufferSize(65535);
    fresh->SetSendBufferSize(65535);
    fresh->TakeSettingsOf(*sock_);
    return fresh;
}

THTTPSend::~THTTPSend() {
    h2_.reset();
    sock_.reset();
    document_.reset();
    cookies_.reset();
    headers_.reset();
}

void THTTPSend::ResetRequest() {
    RangeStart = 0;
    RangeEnd = 0;
    document_->Clear();
    headers_->Clear();
    MimeType = "text/html";
}

bool THTTPSend::PerformRequest(const std::string& Method, const std::string& Url) {
    // "2" offers HTTP/2 and speaks HTTP/1.1 where it is not taken (httpclient_http2.cpp).
    const TProtocolChoice choice(*this);
    TExchange x = StartExchange(Method, Url);
    ComposeHead(x);
    if (!HeadHoldsNoLineBreak(Url)) return false;
    if (!BodyFitsOneSend(x)) return false;
    ChooseTarget(x);
    bool shared = false;
    if (TryExchangeOnSharedHttp2(x, shared)) return shared;
    if (!ConnectOrReuse(x)) return false;
    if (SpeaksHttp2(x)) return ExchangeOverHttp2(x);
    bool answered = SendRequest(x) && AwaitResponse(x);
    if (!answered && x.Reused && !OverLimit()) {
        // A kept connection that the server closed just as the request went out delivers
        // nothing: the request goes once more, on a fresh connection.
        x.SendBody = x.BodySize > 0;
        x.FirstLine.clear();
        answered = ConnectOrReuse(x, false) && SendRequest(x) && AwaitResponse(x);
    }
    if (!answered) return x.RequestSent && !OverLimit() ? FailWithoutAnswer() : false;
    if (!ReadResponseHead(x)) return false;
    // The head went through when no read failed; a body read decides anew.
    bool result = sock_->LastErrorCode() == 0;
    if (ResponseHasBody(x)) {
        result = ReadBody(x);
        if (OverLimit()) return false;
    }
    return FinishExchange(x, result);
}

std::string THTTPSend::FailureReason() const {
    if (overFileSize_) return "maximum file size exceeded";
    if (!http2FailureReason_.empty()) return http2FailureReason_;
    if (!sock_->TimeLimitReason().empty()) return sock_->TimeLimitReason();
    return sock_->TlsFailureReason();
}

bool THTTPSend::SendRequest(TExchange& X) {
    X.RequestSent = false;
    if (!SendHead()) return false;
    if (X.Expects100 && !ReadInterimAnswer(X)) return false;
    if (!SendBody(X)) return false;
    X.RequestSent = true;
    return true;
}

bool THTTPSend::AwaitResponse(const TExchange& X) {
    if (!X.FirstLine.empty()) return true;
    TTCPBlockSocket& s = *sock_;
    // The second half of a line end that closed the interim answer is no byte of the
    // response; the first packet read here goes back for the line reads.
    if (s.DropSplitLineEnd(Timeout)) s.AwaitBufferedInput(Timeout);
    return s.HasBufferedInput();
}

bool THTTPSend::FailWithoutAnswer() {
    // Not one byte came before the close or the time-out: no answer, the socket's error.
    DropConnectionKeepingError();
    resultCode_ = 500;
    resultString_.clear();
    return false;
}

bool THTTPSend::FinishExchange(const TExchange& X, bool Result) {
    // The response body is read from its start.
    document_->SetPosition(0);
    if (X.CloseAfter) {
        if (Result)
            DropConnection();
        else
            DropConnectionKeepingError();
    }
    CollectCookies(X.Url.Host, X.Https);
    return Result;
}

}  // namespace hopcheck
