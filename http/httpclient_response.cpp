// SPDX-License-Identifier: MIT
// The HTTP client's response head: the interim answer to "Expect: 100-continue", the interim
// heads skipped before the final one, the status line and the header lines, read under the
// head limits, and the body's framing they announce.
#include <cstdint>
#include <limits>

#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// A field line's value: the text after its first ":", without the spaces and tabs around it.
std::string FieldValue(const std::string& Line) { return TrimControls(TextAfter(Line, ":")); }

// True when Line is the field Name (compared without regard to case) with any value.
bool IsField(const std::string& Line, const char* Name) {
    const size_t colon = Line.find(':');
    return colon != std::string::npos && SameTextAscii(Line.substr(0, colon), Name);
}

// What a Content-Length value says: a length, no length at all, or one too large to count.
enum TLengthValue : uint8_t { LV_Length, LV_Malformed, LV_TooLarge };

// Content-Length = 1*DIGIT, or a list of such values that are all equal ("5, 5").
TLengthValue ReadLengthValue(const std::string& Value, int64_t& Length) {
    bool tooLarge = false;
    bool first = true;
    std::string rest = Value;
    do {
        const std::string item = TrimControls(TakeToken(rest, ","));
        if (!IsDecimalDigits(item)) return LV_Malformed;
        int64_t value = 0;
        if (!ParseDecimal(item, value)) value = std::numeric_limits<int64_t>::max();
        if (value > std::numeric_limits<int32_t>::max()) tooLarge = true;
        if (!first && value != Length) return LV_Malformed;
        Length = value;
        first = false;
    } while (!rest.empty());
    if (tooLarge) Length = std::numeric_limits<int64_t>::max();
    return tooLarge ? LV_TooLarge : LV_Length;
}

// A status code is exactly three digits, from 100 up (a first digit of 0 is no class).
bool IsStatusCode(const std::string& Text) { return Text.size() == 3 && IsDecimalDigits(Text) && Text[0] != '0'; }

}  // namespace

bool THTTPSend::ReadInterimAnswer(TExchange& X) {
    size_t budget = HttpHeadSizeLimit;
    const std::string line = ReadFirstLine(budget);
    if (OverLimit()) return false;
    const bool statusLine = StartsWithNoCase(line, "HTTP/");
    if (statusLine && !ParseStatusLine(line)) return FailBadFraming();
    if (!statusLine) resultCode_ = 0;
    if (resultCode_ >= 100 && resultCode_ <= 199 && resultCode_ != 101) return SkipHeadLines(budget) || !OverLimit();
    // A final answer instead (a 101 too, which the response's head then refuses): the body
    // stays unsent, and the answer is the response. A time-out leaves no line: the response
    // is then read as usual.
    X.SendBody = false;
    X.FirstLine = line;
    return true;
}

bool THTTPSend::ReadResponseHead(TExchange& X) {
    // Room for the response.
    ResetRequest();
    ResetForNextHead(X);

    TLineList& headers = *headers_;
    for (int interim = 0;; ++interim) {
        size_t budget = HttpHeadSizeLimit;
        std::string line;
        if (!X.FirstLine.empty()) {
            line = X.FirstLine;
            X.FirstLine.clear();
        } else {
            line = ReadFirstLine(budget);
            if (OverLimit()) return false;
        }
        if (interim > 0 && sock_->LastErrorCode() != 0) return FailAfterInterimHead();
        if (!StartsWithNoCase(line, "HTTP/")) {
            // After an interim head only a status line may follow.
            if (interim > 0) return FailBadFraming();
            // No status line: an HTTP/0.9 answer, or nothing arrived.
            AppendTextToStream(*document_, line + "\r\n");
            resultCode_ = 0;
            break;
        }
        if (!ReadOneHead(line, budget, X)) return false;
        // 101 switches protocols, which no request here asks for.
        if (resultCode_ == 101) return FailBadFraming();
        if (resultCode_ >= 200 || resultCode_ < 100) break;
        // An interim answer (100 Continue, 103 Early Hints, ...): skipped, a bounded number
        // of times, and the final head read in its place. Its status is not the response's.
        headers.Clear();
        resultCode_ = 500;
        resultString_.clear();
        if (sock_->LastErrorCode() != 0) return FailAfterInterimHead();
        if (interim >= HttpInterimHeadLimit) {
            FailOverLimit();
            return false;
        }
        ResetForNextHead(X);
    }
    SettleFraming(X);
    if (OnStep) OnStep(*this, HS_HeadReceived);
    return true;
}

bool THTTPSend::ReadOneHead(const std::string& First, size_t& Budget, TExchange& X) {
    if (!ParseStatusLine(First)) return FailBadFraming();
    headers_->Add(First);
    return ReadHeaderLines(Budget, X);
}

void THTTPSend::ResetForNextHead(TExchange& X) {
    TransferMode = TM_UntilClose;
    MimeType = "text/html";
    X.BodyLength = -1;
    X.ChunkedSeen = false;
    X.CloseAfter = Protocol != "1.1";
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
        // An interim head announces nothing of the body or the connection.
        if (resultCode_ >= 200 && !TakeHeaderLine(line, X)) return false;
    }
}

bool THTTPSend::TakeHeaderLine(const std::string& Line, TExchange& X) {
    if (IsField(Line, "Content-Length")) {
        int64_t length = -1;
        const TLengthValue value = ReadLengthValue(FieldValue(Line), length);
        if (value == LV_Malformed) return FailBadFraming();
        // More than the client can count (LV_TooLarge, the largest length): the body read
        // refuses it (10040).
        if (X.BodyLength >= 0 && X.BodyLength != length) return FailBadFraming();
        X.BodyLength = length;
    } else if (StartsWithNoCase(Line, "Content-Type:")) {
        MimeType = TrimControls(TextAfter(Line, " "));
    } else if (IsField(Line, "Transfer-Encoding")) {
        if (UpperAscii(FieldValue(Line)).find("CHUNKED") != std::string::npos) X.ChunkedSeen = true;
    } else if (StartsWithNoCase(Line, "Connection: close")) {
        X.CloseAfter = true;
    }
    return true;
}

void THTTPSend::SettleFraming(TExchange& X) {
    if (X.ChunkedSeen) {
        TransferMode = TM_Chunked;
        // A length beside chunking is no framing a kept connection can trust.
        if (X.BodyLength >= 0) X.CloseAfter = true;
    } else if (X.BodyLength >= 0) {
        TransferMode = TM_ByLength;
    }
}

bool THTTPSend::ParseStatusLine(const std::string& Line) {
    const std::string rest = TrimControls(TextAfter(Line, " "));
    const std::string code = TrimControls(TextBefore(rest, " "));
    if (!IsStatusCode(code)) return false;
    resultCode_ = StrToIntDef(code, 0);
    resultString_ = TrimControls(TextAfter(rest, " "));
    if (resultString_ == rest) resultString_.clear();
    return true;
}

std::string THTTPSend::ReadHeadLine(size_t& Budget, TLineEnds Ends) {
    TLineReadResult result;
    std::string line = sock_->ReadBoundedLine(Timeout, HttpHeadLineLimit, Budget, result, Ends);
    if (result == LR_OverLimit) FailOverLimit();
    return line;
}

std::string THTTPSend::ReadFirstLine(size_t& Budget, TLineEnds Ends) {
    for (;;) {
        std::string line = ReadHeadLine(Budget, Ends);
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
    EndConnectionWith(SE_NoBufferSpace);
}

bool THTTPSend::FailAfterInterimHead() {
    // An interim head is no answer: the exchange has none, and fails with the read's error.
    DropConnectionKeepingError();
    return false;
}

bool THTTPSend::FailBadFraming() {
    badFraming_ = true;
    EndConnectionWith(SE_MalformedResponse);
    return false;
}

}  // namespace hopcheck
