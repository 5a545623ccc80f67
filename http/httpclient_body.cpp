// SPDX-License-Identifier: MIT
// The HTTP client's body modes: until the server closes, by length, and chunked.
#include <cstdint>
#include <limits>
#include <string>

#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
// What one receive of a counted body asks for at most. Each piece is dropped once counted,
// so one small buffer, kept from piece to piece, serves the whole body.
constexpr int32_t kCountedPiece = 256 << 10;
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
    case TM_ByLength:
        // A length beyond what a count holds is refused as a body over the size.
        result = BodyFitsFileSize(X.BodyLength) && BodyLengthCountable(X.BodyLength) &&
                 ReadBodyOfLength(static_cast<int32_t>(X.BodyLength));
        break;
    case TM_Chunked: {
        bool trailerCut = false;
        result = ReadChunkedBody(trailerCut);
        if (trailerCut) X.CloseAfter = true;
        break;
    }
    }
    // The rest of a body over the size is not read: the connection cannot be used again.
    if (overFileSize_) X.CloseAfter = true;
    if (KeepDocument)
        bodyBytes_ = document_->Size();
    else
        DropCountedBody();
    return result;
}

void THTTPSend::DropCountedBody() {
    if (KeepDocument) return;
    if (OnBodyPiece && document_->Size() > 0)
        OnBodyPiece(static_cast<const char*>(document_->Data()), static_cast<size_t>(document_->Size()));
    bodyBytes_ += document_->Size();
    // Emptied, not released: the next piece lands in the same memory.
    document_->SetSize(0);
    document_->SetPosition(0);
}

bool THTTPSend::DropsBodyInOs() const { return !KeepDocument && !OnBodyPiece && sock_->CanDropInOs(); }

int64_t THTTPSend::BodySoFar() const { return bodyBytes_ + document_->Size(); }

bool THTTPSend::BodyFitsFileSize(int64_t Size) {
    if (MaxFileSize <= 0 || Size <= MaxFileSize) return true;
    FailOverFileSize();
    return false;
}

bool THTTPSend::BodyLengthCountable(int64_t Size) {
    if (Size <= std::numeric_limits<int32_t>::max()) return true;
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
    const bool dropInOs = DropsBodyInOs();
    // Each piece lands at the document's end as it is received, or is counted and dropped.
    do {
        if (dropInOs)
            bodyBytes_ += s.DropAvailable(Timeout, TBlockSocket::BodyReceiveRoom);
        else
            s.ReadAvailableToStream(*document_, Timeout, KeepDocument ? TBlockSocket::BodyReceiveRoom : kCountedPiece);
        if (s.LastErrorCode() == 0 && !BodyFitsFileSize(BodySoFar())) return false;
        DropCountedBody();
    } while (s.LastErrorCode() == 0);
    return s.TimeLimitReason().empty();
}

bool THTTPSend::ReadBodyOfLength(int32_t Count) {
    if (Count < 1) return true;
    downloadSize_ = Count;
    if (!sock_->DropSplitLineEnd(Timeout)) return false;
    if (DropsBodyInOs()) {
        // Counted and dropped by the OS as it arrives, never past the body's end.
        for (int32_t left = Count; left > 0;) {
            const int n = sock_->DropAvailable(Timeout, left < TBlockSocket::BodyReceiveRoom ? left : TBlockSocket::BodyReceiveRoom);
            if (sock_->LastErrorCode() != 0) return false;
            bodyBytes_ += n;
            left -= n;
        }
        return true;
    }
    if (!KeepDocument) {
        // Read in pieces, each counted and dropped, so no body is held.
        for (int32_t left = Count; left > 0;) {
            const int32_t n = left < kCountedPiece ? left : kCountedPiece;
            DropCountedBody();
            sock_->ReadToStream(*document_, Timeout, n);
            DropCountedBody();
            if (sock_->LastErrorCode() != 0) return false;
            left -= n;
        }
        return true;
    }
    sock_->ReadToStream(*document_, Timeout, Count);
    document_->SeekToEnd();
    return sock_->LastErrorCode() == 0;
}

// A chunked body:
//   1a;ext=1 CR LF  <26 bytes> CR LF  ...  0 CR LF  [trailer lines] CR LF
// A size line of anything but hex digits (before an extension), or a chunk's data not
// followed by its line end, is bad framing: the body is not whole, the connection is closed.
bool THTTPSend::ReadChunkedBody(bool& TrailerCut) {
    TTCPBlockSocket& s = *sock_;
    bool afterData = false;  // a chunk's data was read and its CR LF not yet
    for (;;) {
        if (!TakeChunksInPlace(afterData)) return false;
        if (!BodyFitsFileSize(BodySoFar())) return false;
        size_t budget = HttpHeadSizeLimit;
        const std::string line = ReadHeadLine(budget, LE_AsReadLine);
        if (OverLimit() || s.LastErrorCode() != 0) return false;
        if (afterData) {
            // The line end after a chunk's data, and nothing before it.
            if (!line.empty()) return FailBadFraming();
            afterData = false;
            continue;
        }
        const std::string sizeText = TrimControls(TextBefore(line, ";"));
        if (!IsHexDigits(sizeText)) return FailBadFraming();
        if (IsOversizeHex(sizeText)) {
            // Larger than any count the client can hold: the rest of the connection cannot
            // be followed.
            FailOverLimit();
            return false;
        }
        const int32_t size = HexToIntDef(sizeText, 0);
        if (size == 0) break;
        if (!BodyFitsFileSize(BodySoFar() + size)) return false;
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
