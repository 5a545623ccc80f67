// The HTTP client's body modes: until the server closes, by length, and chunked.
#include <string>

#include "http/httpclient.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
// Hexadecimal digits only, yet too large for a signed 32-bit count.
bool IsOversizeHex(const std::string& Text) { return IsHexDigits(Text) && HexToIntDef(Text, -1) < 0; }
}  // namespace

bool THTTPSend::ResponseHasBody(const TExchange& X) const {
    return X.Method != "HEAD" && resultCode_ != 204 && resultCode_ != 304;
}

bool THTTPSend::ReadBody(const TExchange& X) {
    switch (TransferMode) {
    case TM_UntilClose: return ReadBodyUntilClose();
    case TM_ByLength: return ReadBodyOfLength(X.BodyLength);
    case TM_Chunked: return ReadChunkedBody();
    }
    return false;
}

bool THTTPSend::ReadBodyUntilClose() {
    TTCPBlockSocket& s = *sock_;
    if (!s.DropSplitLineEnd(Timeout)) return true;
    // Each piece lands at the document's end as it is received.
    do {
        s.ReadAvailableToStream(*document_, Timeout);
    } while (s.LastErrorCode() == 0);
    return true;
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
bool THTTPSend::ReadChunkedBody() {
    TTCPBlockSocket& s = *sock_;
    bool afterData = false;  // a chunk's data was read and its CR LF not yet
    for (;;) {
        if (!TakeChunksInPlace(afterData)) return false;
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
        if (!ReadBodyOfLength(size)) return false;
        afterData = true;
    }
    // The trailer, up to and including its empty line, so that a kept connection starts
    // the next response in step.
    size_t budget = HttpHeadSizeLimit;
    SkipHeadLines(budget);
    return s.LastErrorCode() == 0;
}

}  // namespace hopcheck
