// SPDX-License-Identifier: MIT
// The HTTP client's request: the exchange's start, the head's lines, the target, and
// sending the head and the body.
#include <cstdint>

#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "util/textcode.h"
#include "util/textutil.h"
#include "util/url.h"
#include "util/url_encode.h"

namespace hopcheck {

THTTPSend::TExchange THTTPSend::StartExchange(const std::string& Method, const std::string& Url) {
    overLimit_ = false;
    badFraming_ = false;
    overFileSize_ = false;
    sock_->ClearTimeLimitReason();
    // Results of a call that goes nowhere.
    resultCode_ = 500;
    resultString_.clear();
    downloadSize_ = 0;
    uploadSize_ = 0;
    bodyBytes_ = 0;

    TExchange x;
    x.Method = Method;
    x.Url = SplitUrl(Url);
    // The URL's user name and password are percent-decoded ("a%40b" is the user "a@b"); a "%"
    // that starts no "%XX" stays as it stands.
    PercentDecode(x.Url.User, x.User);
    PercentDecode(x.Url.Password, x.Password);
    if (x.User.empty()) {
        x.User = UserName;
        x.Password = Password;
    }
    x.Https = UpperAscii(x.Url.Protocol) == "HTTPS";
    // Proxy: an https URL goes through the socket's HTTP tunnel, any other through a
    // plain proxy.
    HandOverTunnelSettings(x.Https);
    x.PlainProxy = !ProxyHost.empty() && !x.Https;
    // Body and the interim answer.
    x.BodySize = document_->Size();
    x.SendBody = x.BodySize > 0;
    x.Expects100 = Status100 && x.SendBody && Protocol == "1.1";
    return x;
}

// The head reads, from the top: request line, Host, Proxy-Authorization, Authorization,
// "Connection: close", Cookie, Range, User-Agent, Content-Type, Content-Length, Expect,
// then the caller's lines. Each line is inserted before those present, so they are
// composed from the bottom up.
void THTTPSend::ComposeHead(const TExchange& X) {
    TLineList& headers = *headers_;
    if (X.Expects100) headers.Insert(0, "Expect: 100-continue");
    headers.Insert(0, "Content-Length: " + std::to_string(X.BodySize));
    if (X.BodySize > 0 && !MimeType.empty()) headers.Insert(0, "Content-Type: " + MimeType);
    if (!UserAgent.empty()) headers.Insert(0, "User-Agent: " + UserAgent);
    const std::string range = RangeLine();
    if (!range.empty()) headers.Insert(0, range);
    const std::string cookie = CookieLine(X.Url.Host, X.Https);
    if (!cookie.empty()) headers.Insert(0, cookie);
    if (!KeepAlive) headers.Insert(0, "Connection: close");
    if (!X.User.empty()) headers.Insert(0, "Authorization: Basic " + EncodeBase64Text(X.User + ":" + X.Password));
    if (X.PlainProxy && !ProxyUser.empty())
        headers.Insert(0, "Proxy-Authorization: Basic " + EncodeBase64Text(ProxyUser + ":" + ProxyPass));
    const TUrlParts& url = X.Url;
    const std::string hostText = TBlockSocket::UriHostText(url.Host);
    headers.Insert(0, url.Port != "80" ? "Host: " + hostText + ":" + url.Port : "Host: " + hostText);
    const std::string method = UpperAscii(X.Method);
    const std::string target = RequestTarget(X, hostText);
    headers.Insert(0, Protocol == "0.9" ? method + " " + target : method + " " + target + " HTTP/" + Protocol);
    if (OnStep) OnStep(*this, HS_HeadComposed);
    // The head ends with an empty line.
    if (!headers[headers.Count() - 1].empty()) headers.Add(std::string());
}

bool THTTPSend::HeadHoldsNoLineBreak(const std::string& Url) {
    const TLineList& headers = *headers_;
    bool clean = !HasLineBreakOrNul(Url);
    for (int i = 0; clean && i < headers.Count(); ++i) clean = !HasLineBreakOrNul(headers[i]);
    if (clean) return true;
    sock_->SetLastError(SE_InvalidArgument);
    sock_->RaiseIfFailed();
    return false;
}

std::string THTTPSend::RangeLine() const {
    if (RangeStart <= 0) return std::string();
    const std::string start = "Range: bytes=" + std::to_string(RangeStart) + "-";
    return RangeEnd >= RangeStart ? start + std::to_string(RangeEnd) : start;
}

std::string THTTPSend::RequestTarget(const TExchange& X, const std::string& HostText) {
    const TUrlParts& url = X.Url;
    // The request line holds no space, control byte or byte from 0x80 up: any such byte of
    // the URL's path and query goes as "%XX".
    std::string target = PercentEncode(url.RequestUri, PE_RequestTarget);
    if (X.PlainProxy) target = url.Protocol + "://" + HostText + ":" + url.Port + target;
    if (target == "/*") target = "*";
    return target;
}

bool THTTPSend::BodyFitsOneSend(const TExchange& X) {
    // A body is sent in one send and counted in UploadSize, both 32-bit: a larger one would
    // go out cut short under a head announcing all of it, so it is refused before connecting.
    if (X.BodySize <= INT32_MAX) return true;
    sock_->SetLastError(SE_MessageTooLong);
    sock_->RaiseIfFailed();
    return false;
}

void THTTPSend::ChooseTarget(const TExchange& X) {
    if (X.PlainProxy) {
        TargetHost = ProxyHost;
        TargetPort = ProxyPort;
    } else {
        TargetHost = X.Url.Host;
        TargetPort = X.Url.Port;
    }
}

bool THTTPSend::SendHead() {
    // HTTP/0.9 sends its request line alone.
    const TLineList& headers = *headers_;
    sock_->SendText(Protocol == "0.9" ? headers[0] + "\r\n" : headers.Text());
    if (sock_->LastErrorCode() != 0) return false;
    if (OnStep) OnStep(*this, HS_HeadSent);
    return true;
}

bool THTTPSend::SendBody(const TExchange& X) {
    if (!X.SendBody) return true;
    uploadSize_ = static_cast<int32_t>(X.BodySize);
    sock_->SendBytes(document_->Data(), static_cast<int>(X.BodySize));
    return sock_->LastErrorCode() == 0;
}

}  // namespace hopcheck
