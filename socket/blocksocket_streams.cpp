// SPDX-License-Identifier: MIT
// Whole-stream transfers: a stream's remaining bytes with or without a 4-byte length in
// front, and receiving into a stream until an error or for a length read first.
#include <algorithm>

#include "platform/sockerrors.h"
#include "socket/blocksocket.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// What is left of the stream from its position, as the 32-bit count put on the wire.
int32_t RemainingCount(const TStream& Stream) {
    const int64_t rest = Stream.Size() - Stream.Position();
    return rest > 0 ? static_cast<int32_t>(std::min<int64_t>(rest, INT32_MAX)) : 0;
}
}  // namespace

void TBlockSocket::SendStreamData(TStream& Stream) {
    if (SendMaxChunk <= 0) {
        // No piece size to cut the stream with: refused rather than looping on nothing.
        SetLastError(SE_InvalidArgument);
        RaiseIfFailed();
        return;
    }
    const int64_t remaining = std::max<int64_t>(Stream.Size() - Stream.Position(), 0);
    int64_t sent = 0;
    std::string piece;
    while (sent < remaining) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining - sent, SendMaxChunk));
        piece.resize(want);
        const size_t got = Stream.Read(piece.data(), want);
        if (got == 0) break;
        piece.resize(got);
        SendText(piece);
        sent += static_cast<int64_t>(got);
    }
}

void TBlockSocket::SendSizedStream(TStream& Stream) {
    SendInt32(RemainingCount(Stream));
    SendStreamData(Stream);
}

void TBlockSocket::SendSizedStreamNet(TStream& Stream) {
    SendInt32(static_cast<int32_t>(SockHtonl(static_cast<uint32_t>(RemainingCount(Stream)))));
    SendStreamData(Stream);
}

void TBlockSocket::ReadStreamToEnd(TStream& Stream, int Timeout) {
    do {
        const std::string piece = ReadAvailable(Timeout);
        if (LastErrorCode() == 0) AppendTextToStream(Stream, piece);
    } while (LastErrorCode() == 0);
}

void TBlockSocket::ReadSizedStream(TStream& Stream, int Timeout) {
    const int32_t length = ReadInt32(Timeout);
    if (LastErrorCode() == 0) ReadToStream(Stream, Timeout, length);
}

void TBlockSocket::ReadSizedStreamNet(TStream& Stream, int Timeout) {
    const int32_t length = static_cast<int32_t>(SockNtohl(static_cast<uint32_t>(ReadInt32(Timeout))));
    if (LastErrorCode() == 0) ReadToStream(Stream, Timeout, length);
}

}  // namespace hopcheck
