// The HTTP client's body modes: until the server closes, by length, and chunked.
#include <string>

#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
// Hexadecimal digits only, yet too large for a signed 32-bit count.
bool IsOversizeHex(const std::string& Text) { return IsHexDigits(Text) && HexToIntDef(Text, -1) < 0; }
}  // namespace

bool THTTPSend::ResponseHasBody(const TExchange& X) const {
    return X.Method != "HEAD" && resultCode_ != 204 && resultCode_ != 304;
}

bool THTTPSend::ReadBody(TExchange& X) {
    bool result = false;
    switch (TransferMode) {
    case TM_UntilClose: result = ReadBodyUntilClose(); break;
    case TM_ByLength: result = BodyFitsFileSize(X.BodyLength) && ReadBodyOfLength(X.BodyLength); break;
    case TM_Chunked: {
        bool trailerCut = false;
        result = ReadChunkedBody(trailerCut);
        if (trailerCut) X.CloseAfter = true;
        break;
    }
    }
    // The rest of a body over the size is not read: the connection cannot be used again.
    if (overFileSize_) X.CloseAfter = true;
    return result;
}

bool THTTPSend::BodyFitsFileSize(int64_t Size) {
    if (MaxFileSize <= 0 || Size <= MaxFileSize) return true;
    FailOverFileSize();
    return false;
}

void THTTPSend::FailOverFileSize() {
    overFileSize_ = true;
    sock_->SetLastError(SE_MessageTooLong);
    sock_->RaiseIfFailed();
}

bool THTTPSend::ReadBodyUntilClose() {
    TTCPBlockSocket& s = *sock_;
    // A body cut by a time limit is no whole body.
    if (!s.DropSplitLineEnd(Timeout)) return s.TimeLimitReason().empty();
    // Each piece lands at the document's end as it is received.
    do {
        s.ReadAvailableToStream(*document_, Timeout);
        if (s.LastErrorCode() == 0 && !BodyFitsFileSize(document_->Size())) return false;
    } while (s.LastErrorCode() == 0);
    return s.TimeLimitReason().empty();
}

bool THTTPSend::ReadBodyOfLength(int32_t Count) {
    if (Count < 1) return true;
    downloadSize_ = Count;
    if (!sock_->DropSplitLineEnd(Timeout)) return false;
    sock_->ReadToStream(*document_, Timeout, Count);
    document_->SeekToEnd();
    return sock_->LastErrorCode() == 0;
}

// A chunked body:
//   1a;ext=1 CR LF  <26 bytes> CR LF  ...  0 CR LF  [trailer lines] CR LF
bool THTTPSend::ReadChunkedBody(bool& TrailerCut) {
    TTCPBlockSocket& s = *sock_;
    bool afterData = false;  // a chunk's data was read and its CR LF not yet
    for (;;) {
        if (!TakeChunksInPlace(afterData)) return false;
        if (!BodyFitsFileSize(document_->Size())) return false;
        size_t budget = HttpHeadSizeLimit;
        const std::string line = ReadFirstLine(budget);
        if (s.LastErrorCode() != 0) return false;
        const std::string sizeText = TrimControls(TextBefore(TrimControls(TextBefore(line, " ")), ";"));
        if (IsOversizeHex(sizeText)) {
            // Larger than any count the client can hold: the rest of the connection cannot
            // be followed.
            FailOverLimit();
            return false;
        }
        const int32_t size = HexToIntDef(sizeText, 0);
        if (size == 0) break;
        if (!BodyFitsFileSize(document_->Size() + size)) return false;
        if (!ReadBodyOfLength(size)) return false;
        afterData = true;
    }
    // The trailer, up to and including its empty line, so that a kept connection starts
    // the next response in step. The body is whole already: a trailer that does not come
    // (a close, a time-out) loses nothing, but leaves the connection out of step.
    size_t budget = HttpHeadSizeLimit;
    if (SkipHeadLines(budget)) return true;
    if (OverLimit() || !s.TimeLimitReason().empty()) return false;
    TrailerCut = true;
    return true;
}

}  // namespace hopcheck
