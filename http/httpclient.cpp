// The HTTP client: construction, and one exchange as the sequence of its steps.
#include "http/httpclient.h"

namespace hopcheck {

THTTPSend::THTTPSend() {
    // Over the base's defaults: the HTTP port, and a time-out long enough for slow servers.
    Timeout = 90000;
    TargetPort = "80";
    sock_->ConvertLineEnd = true;
    sock_->SetReceiveBufferSize(65535);
    sock_->SetSendBufferSize(65535);
}

THTTPSend::~THTTPSend() {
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
    TExchange x = StartExchange(Method, Url);
    ComposeHead(x);
    if (!BodyFitsOneSend(x)) return false;
    ChooseTarget(x);
    if (!ConnectOrReuse(x)) return false;
    if (!SendHead()) return false;
    if (x.Expects100 && !ReadInterimAnswer(x)) return false;
    if (!SendBody(x)) return false;
    if (!ReadResponseHead(x)) return false;
    // The head went through when no read failed; a body read decides anew.
    bool result = sock_->LastErrorCode() == 0;
    if (ResponseHasBody(x)) {
        result = ReadBody(x);
        if (OverLimit()) return false;
    }
    return FinishExchange(x, result);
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
    CollectCookies();
    return Result;
}

}  // namespace hopcheck
