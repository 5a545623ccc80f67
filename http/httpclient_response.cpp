// SPDX-License-Identifier: MIT
// The HTTP client's response head: the interim answer to "Expect: 100-continue", the status
// line and the header lines, read under the head limits.
#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "util/textutil.h"

namespace hopcheck {

bool THTTPSend::ReadInterimAnswer(TExchange& X) {
    size_t budget = HttpHeadSizeLimit;
    const std::string line = ReadFirstLine(budget);
    if (OverLimit()) return false;
    ParseStatusLine(line);
    if (resultCode_ >= 100 && resultCode_ <= 199) return SkipHeadLines(budget) || !OverLimit();
    // A final answer instead: the body stays unsent, and the answer is the response. A
    // time-out leaves no line: the response is then read as usual.
    X.SendBody = false;
    X.FirstLine = line;
    return true;
}

bool THTTPSend::ReadResponseHead(TExchange& X) {
    // Room for the response.
    ResetRequest();
    TransferMode = TM_UntilClose;
    X.BodyLength = -1;

    TLineList& headers = *headers_;
    size_t budget = HttpHeadSizeLimit;
    if (!X.FirstLine.empty()) {
        headers.Add(X.FirstLine);
    } else {
        const std::string line = ReadFirstLine(budget);
        if (OverLimit()) return false;
        if (StartsWith(UpperAscii(line), "HTTP/")) {
            headers.Add(line);
            ParseStatusLine(line);
        } else {
            // No status line: an HTTP/0.9 answer, or nothing arrived.
            AppendTextToStream(*document_, line + "\r\n");
            resultCode_ = 0;
        }
    }

    // Only HTTP/1.1 keeps the connection.
    X.CloseAfter = Protocol != "1.1";
    if (!headers.Empty() && !ReadHeaderLines(budget, X)) return false;
    if (OnStep) OnStep(*this, HS_HeadReceived);
    return true;
}

bool THTTPSend::ReadHeaderLines(size_t& Budget, TExchange& X) {
    TLineList& headers = *headers_;
    for (int count = 0;; ++count) {
        const std::string line = ReadHeadLine(Budget);
        if (OverLimit()) return false;
        headers.Add(line);
        if (line.empty()) return true;
        if (count >= HttpHeadLineCountLimit) {
            FailOverLimit();
            return false;
        }
        TakeHeaderLine(line, X);
    }
}

void THTTPSend::TakeHeaderLine(const std::string& Line, TExchange& X) {
    const std::string upper = UpperAscii(Line);
    if (StartsWith(upper, "CONTENT-LENGTH:")) {
        X.BodyLength = StrToIntDef(TrimControls(TextAfter(Line, " ")), -1);
        if (X.BodyLength != -1) TransferMode = TM_ByLength;
    } else if (StartsWith(upper, "CONTENT-TYPE:")) {
        MimeType = TrimControls(TextAfter(Line, " "));
    } else if (StartsWith(upper, "TRANSFER-ENCODING:")) {
        if (TrimControls(TextAfter(upper, " ")).find("CHUNKED") != std::string::npos) TransferMode = TM_Chunked;
    } else if (StartsWith(upper, "CONNECTION: CLOSE")) {
        X.CloseAfter = true;
    }
}

void THTTPSend::ParseStatusLine(const std::string& Line) {
    const std::string rest = TrimControls(TextAfter(Line, " "));
    resultCode_ = StrToIntDef(TrimControls(TextBefore(rest, " ")), 0);
    resultString_ = TrimControls(TextAfter(rest, " "));
    if (resultString_ == rest) resultString_.clear();
}

std::string THTTPSend::ReadHeadLine(size_t& Budget) {
    TLineReadResult result;
    std::string line = sock_->ReadBoundedLine(Timeout, HttpHeadLineLimit, Budget, result);
    if (result == LR_OverLimit) FailOverLimit();
    return line;
}

std::string THTTPSend::ReadFirstLine(size_t& Budget) {
    for (;;) {
        std::string line = ReadHeadLine(Budget);
        if (!line.empty() || sock_->LastErrorCode() != 0) return line;
    }
}

bool THTTPSend::SkipHeadLines(size_t& Budget) {
    for (int count = 0;; ++count) {
        const std::string line = ReadHeadLine(Budget);
        if (sock_->LastErrorCode() != 0) return false;
        if (line.empty()) return true;
        if (count >= HttpHeadLineCountLimit) {
            FailOverLimit();
            return false;
        }
    }
}

void THTTPSend::FailOverLimit() {
    overLimit_ = true;
    DropConnection();
    sock_->SetLastError(SE_NoBufferSpace);
    sock_->RaiseIfFailed();
}

}  // namespace hopcheck
