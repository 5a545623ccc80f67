// SPDX-License-Identifier: MIT
// Sending, the single receive call, the readiness waits and the buffered reads of
// what arrives, of exact lengths and of exact lengths into a stream.
#include <algorithm>
#include <cstring>

#include "platform/sockerrors.h"
#include "socket/blocksocket.h"
#include "util/ticks.h"

namespace hopcheck {

int TBlockSocket::SendInPieces(const void* Buffer, int Length, const TPieceSender& SendPiece) {
    if (ConsumeStopFlag()) return 0;
    lastErrorCode_ = 0;
    if (SendMaxChunk <= 0) {
        // No piece size to send with: refuse rather than send nothing silently.
        lastErrorCode_ = SE_InvalidArgument;
        RaiseIfFailed();
        return 0;
    }
    const char* bytes = static_cast<const char*>(Buffer);
    std::string scratch;
    ApplyWriteFilter(bytes, Length, scratch);
    int sent = 0;
    while (sent < Length) {
        const int piece = std::min(Length - sent, SendMaxChunk);
        ThrottleTransfer(piece, MaxSendBandwidth, NextSendTick);
        const int n = SendPiece(bytes + sent, piece);
        if (lastErrorCode_ != 0 || n <= 0) break;
        sent += n;
        AddToCounter(BytesSent, n);
        ReportStatus(SR_BytesWritten, std::to_string(n));
    }
    RaiseIfFailed();
    return sent;
}

int TBlockSocket::SendBytes(const void* Buffer, int Length) {
    return SendInPieces(Buffer, Length, [this](const char* Piece, int Count) {
        const int n = SockSend(SocketHandle, Piece, Count, 0);
        CaptureError(n);
        return n;
    });
}

void TBlockSocket::SendText(const std::string& Data) { SendBytes(Data.data(), static_cast<int>(Data.size())); }

int TBlockSocket::ReceiveBytes(void* Buffer, int Length) { return ReceivePlain(Buffer, Length, false); }

int TBlockSocket::ReceivePlain(void* Buffer, int Length, bool Drop) {
    if (ConsumeStopFlag()) return 0;
    ThrottleTransfer(Length, MaxRecvBandwidth, NextReceiveTick);
    const int n = Drop ? SockRecvDropped(SocketHandle, Length) : SockRecv(SocketHandle, Buffer, Length, 0);
    if (n == 0)
        lastErrorCode_ = SE_ConnectionReset;  // the peer closed the connection
    else
        CaptureError(n);
    return FinishReceive(Buffer, n);
}

int TBlockSocket::FinishReceive(void* Buffer, int Received) {
    RaiseIfFailed();
    if (Received > 0) AddToCounter(BytesReceived, Received);
    ReportStatus(SR_BytesRead, std::to_string(Received));
    int result = Received;
    if (Received > 0) ApplyReadFilter(static_cast<char*>(Buffer), result);
    return result;
}

namespace {
// The wait of a buffered read with an empty InputBuffer: yields once, asks how many bytes
// the OS holds and, when none, waits for readability. Answers the count ready (0 with
// 10054 when the peer closed, 0 with 10060 on time-out).
int WaitForPending(TBlockSocket& Socket, int Timeout) {
    if (!Socket.WithinTimeLimits()) {
        Socket.SetLastError(SE_TimedOut);
        return 0;
    }
    SleepMs(0);
    int n = Socket.PendingByteCount();
    if (n > 0) return n;
    if (Socket.WaitReadable(Timeout)) {
        n = Socket.PendingByteCount();
        if (n == 0) Socket.SetLastError(SE_ConnectionReset);  // readable with nothing pending: closed
        return n;
    }
    Socket.SetLastError(SE_TimedOut);  // also replaces the code of a failed wait
    return 0;
}

// The wait and the receive of a body read, where the next read follows the last at once:
// no yield and no question for the OS's count, only a wait for readability when the
// session over the connection holds nothing decoded; then one receive of at most Room
// bytes in place at the stream's position. Answers the count received: 0 with 10060 on
// time-out, or with 10054 when the receive brings no bytes (the peer's close, also an end
// of the session).
bool WaitForBodyBytes(TBlockSocket& Socket, int Timeout) {
    const bool ready = (Socket.SessionPendingCount() > 0 && Socket.WithinTimeLimits()) || Socket.WaitReadable(Timeout);
    if (!ready) Socket.SetLastError(SE_TimedOut);  // also replaces the code of a failed wait
    return ready;
}

int ReceiveBodyInPlace(TBlockSocket& Socket, TMemoryStream& Stream, int Timeout, int Room) {
    if (!WaitForBodyBytes(Socket, Timeout)) return 0;
    char* at = Stream.WriteSpace(static_cast<size_t>(Room));
    const int m = Socket.ReceiveBytes(at, Room);
    if (m <= 0) {
        if (Socket.LastErrorCode() == 0) Socket.SetLastError(SE_ConnectionReset);
        return 0;
    }
    Stream.CommitWrite(static_cast<size_t>(m));
    return m;
}

// Serves one packet the way ReadAvailable would and copies at most Wanted bytes of it to
// Target; what is left of the packet stays in InputBuffer. Buffered bytes are copied
// straight from InputBuffer, and a packet that fits is received straight into Target.
int TakePacketInto(TBlockSocket& Socket, char* Target, int Wanted, int Timeout) {
    Socket.SetLastError(0);
    int taken = 0;
    if (!Socket.InputBuffer.empty()) {
        taken = static_cast<int>(std::min(Socket.InputBuffer.size(), static_cast<size_t>(Wanted)));
        std::memcpy(Target, Socket.InputBuffer.data(), static_cast<size_t>(taken));
        Socket.InputBuffer.consume(static_cast<size_t>(taken));
    } else {
        const int n = WaitForPending(Socket, Timeout);
        if (n > 0 && n <= Wanted) {
            const int m = Socket.ReceiveBytes(Target, n);
            taken = m > 0 ? m : 0;
        } else if (n > 0) {
            std::string packet(static_cast<size_t>(n), '\0');
            const int m = Socket.ReceiveBytes(&packet[0], n);
            if (m > 0) {
                packet.resize(static_cast<size_t>(m));
                taken = std::min(m, Wanted);
                std::memcpy(Target, packet.data(), static_cast<size_t>(taken));
                Socket.InputBuffer.assign_tail(std::move(packet), static_cast<size_t>(taken));
            }
        }
    }
    Socket.RaiseIfFailed();
    return taken;
}
}  // namespace

// The waits poll the one handle, so a handle of any number works (a descriptor set would
// hold none from FD_SETSIZE on).
bool TBlockSocket::WaitHandle(bool Write, int Timeout) {
    // Past a time limit nothing is waited for, not even what is ready.
    if (!LimitWait(Timeout)) {
        lastErrorCode_ = 0;
        return false;
    }
    int r = SockPoll(SocketHandle, Write, Timeout);
    if (CaptureError(r) != 0) r = 0;
    const bool ready = r > 0;
    if (!ready && lastErrorCode_ == 0) NoteLimitedWaitExpired();
    RaiseIfFailed();
    if (ready) ReportStatus(Write ? SR_WriteReady : SR_ReadReady, std::string());
    return ready;
}

bool TBlockSocket::WaitReadable(int Timeout) { return WaitHandle(false, Timeout); }

bool TBlockSocket::WaitWritable(int Timeout) { return WaitHandle(true, Timeout); }

bool TBlockSocket::WaitReadableOrBuffered(int Timeout) {
    if (HasBufferedInput()) return true;
    return WaitReadable(Timeout);
}

std::string TBlockSocket::ReadAvailable(int Timeout) {
    std::string result;
    lastErrorCode_ = 0;
    if (!InputBuffer.empty()) {
        result = InputBuffer.take_all();
    } else {
        const int n = WaitForPending(*this, Timeout);
        if (n > 0) {
            result.resize(static_cast<size_t>(n));
            const int m = ReceiveBytes(&result[0], n);
            result.resize(m > 0 ? static_cast<size_t>(m) : 0);
        }
    }
    RaiseIfFailed();
    return result;
}

void TBlockSocket::UnreadBytes(const char* Data, size_t Size) {
    if (Size == 0) return;
    std::string text(Data, Size);
    if (!InputBuffer.empty()) text.append(InputBuffer.data(), InputBuffer.size());
    InputBuffer.assign(std::move(text));
}

int TBlockSocket::ReadAvailableToStream(TMemoryStream& Stream, int Timeout, int Room) {
    lastErrorCode_ = 0;
    Stream.SeekToEnd();
    int got = 0;
    if (!InputBuffer.empty()) {
        got = static_cast<int>(InputBuffer.size());
        Stream.Write(InputBuffer.data(), InputBuffer.size());
        InputBuffer.clear();
    } else if (Room > 0) {
        got = ReceiveBodyInPlace(*this, Stream, Timeout, Room);
    }
    RaiseIfFailed();
    return got;
}

int TBlockSocket::DropAvailable(int Timeout, int Room) {
    lastErrorCode_ = 0;
    int got = 0;
    if (!InputBuffer.empty()) {
        got = static_cast<int>(std::min(InputBuffer.size(), static_cast<size_t>(std::max(Room, 0))));
        InputBuffer.consume(static_cast<size_t>(got));
    } else if (Room > 0 && WaitForBodyBytes(*this, Timeout)) {
        // No read filter is set (CanDropInOs), so no bytes are owed to one.
        got = ReceivePlain(nullptr, Room, true);
        if (got <= 0) {
            if (lastErrorCode_ == 0) lastErrorCode_ = SE_ConnectionReset;
            got = 0;
        }
    }
    RaiseIfFailed();
    return got;
}

int TBlockSocket::ReadExactInto(void* Buffer, int Length, int Timeout) {
    lastErrorCode_ = 0;
    if (Length <= 0) {
        // Nothing is wanted: the packet read is kept whole for the next read.
        std::string packet = ReadAvailable(Timeout);
        if (!packet.empty()) InputBuffer.assign(std::move(packet));
        return 0;
    }
    char* target = static_cast<char*>(Buffer);
    int got = 0;
    for (;;) {
        const uint32_t started = TickNow();
        got += TakePacketInto(*this, target + got, Length - got, Timeout);
        if (lastErrorCode_ != 0 || got >= Length) break;
        if (InterPacketTimeout) continue;  // the next packet again gets the whole time-out
        Timeout -= static_cast<int>(TickSpan(started, TickNow()));
        if (Timeout <= 0) {
            lastErrorCode_ = SE_TimedOut;  // recorded only: no report, no exception
            break;
        }
    }
    return got;
}

std::string TBlockSocket::ReadExact(int Length, int Timeout) {
    if (Length < 1) return std::string();
    // The text grows with what arrives, at most doubling at each step, so a length taken
    // from the peer (a sized text's prefix) cannot reserve gigabytes before a byte is there.
    constexpr int kFirstStep = 1 << 20;
    std::string result;
    int got = 0;
    const uint32_t started = TickNow();
    while (got < Length) {
        const int step = std::min(Length - got, std::max(kFirstStep, got));
        int timeout = Timeout;
        if (got > 0 && !InterPacketTimeout) {
            // One time-out for the whole read, as a single exact read would keep it.
            timeout = Timeout - static_cast<int>(TickSpan(started, TickNow()));
            if (timeout <= 0) {
                lastErrorCode_ = SE_TimedOut;
                break;
            }
        }
        result.resize(static_cast<size_t>(got) + static_cast<size_t>(step));
        got += ReadExactInto(&result[static_cast<size_t>(got)], step, timeout);
        if (lastErrorCode_ != 0) break;
    }
    if (lastErrorCode_ != 0) return std::string();
    result.resize(static_cast<size_t>(got));
    return result;
}

namespace {
// ReadToStream's pieces appended at the end of a memory stream, with every received
// packet landing in place. The bytes of a packet beyond the current piece stand for
// InputBuffer: they are already where the next pieces go. A receive never asks for more
// than Size leaves, so what follows stays with the OS for the next read; it waits without
// the yield and the pending-count question of ReadAvailable, since the next receive follows
// the last at once. When a piece fails, the stream is cut back to the last whole piece, so
// only whole pieces stay written.
void ReadPiecesToMemoryEnd(TBlockSocket& Socket, TMemoryStream& Stream, int Timeout, int64_t Size, int Chunk) {
    const int64_t start = Stream.Size();
    int64_t done = 0;  // bytes of whole pieces written
    int64_t have = 0;  // bytes in the stream beyond them
    auto cutBack = [&] {
        Stream.SetSize(start + done);
        Stream.SetPosition(start + done);
    };
    try {
        if (!Socket.InputBuffer.empty()) {
            // Buffered bytes are served first, as far as they reach.
            const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Socket.InputBuffer.size()), Size));
            Stream.Write(Socket.InputBuffer.data(), n);
            Socket.InputBuffer.consume(n);
            have = static_cast<int64_t>(n);
        }
        while (done < Size) {
            const int length = static_cast<int>(std::min<int64_t>(Chunk, Size - done));
            int got = 0;  // of this piece
            int timeout = Timeout;
            Socket.SetLastError(0);
            for (;;) {
                const uint32_t started = TickNow();
                Socket.SetLastError(0);
                if (have > got) {
                    got = static_cast<int>(std::min<int64_t>(have, length));
                    Socket.SetLastErrorText(std::string());
                } else {
                    // Received in place, never past Size: what follows stays with the OS.
                    const int room = static_cast<int>(std::min<int64_t>(TBlockSocket::BodyReceiveRoom, Size - done - have));
                    have += ReceiveBodyInPlace(Socket, Stream, timeout, room);
                    got = static_cast<int>(std::min<int64_t>(have, length));
                    Socket.RaiseIfFailed();
                }
                if (Socket.LastErrorCode() != 0 || got >= length) break;
                if (Socket.InterPacketTimeout) continue;
                timeout -= static_cast<int>(TickSpan(started, TickNow()));
                if (timeout <= 0) {
                    Socket.SetLastError(SE_TimedOut);  // recorded only, as an exact read does
                    break;
                }
            }
            if (Socket.LastErrorCode() != 0) {
                cutBack();
                return;
            }
            done += length;
            have -= length;
        }
    } catch (...) {
        cutBack();
        throw;
    }
}
}  // namespace

void TBlockSocket::ReadToStream(TStream& Stream, int Timeout, int64_t Size) {
    if (Size <= 0) return;
    if (SendMaxChunk <= 0) {
        // No piece size to divide the length by: refuse.
        lastErrorCode_ = SE_InvalidArgument;
        RaiseIfFailed();
        return;
    }
    const int chunk = SendMaxChunk;
    TMemoryStream* memory = dynamic_cast<TMemoryStream*>(&Stream);
    if (memory && memory->Position() == memory->Size()) {
        ReadPiecesToMemoryEnd(*this, *memory, Timeout, Size, chunk);
        return;
    }
    // Other streams, and a memory stream positioned before its end (whose bytes there must
    // stay as they are when a piece fails): one piece at a time, in a reused buffer.
    std::string piece;
    // Reads one whole piece and writes it to the stream; false (nothing written) on failure.
    auto readPiece = [&](int Length) -> bool {
        if (piece.size() < static_cast<size_t>(Length)) piece.resize(static_cast<size_t>(Length));
        ReadExactInto(&piece[0], Length, Timeout);
        if (lastErrorCode_ != 0) return false;
        Stream.Write(piece.data(), static_cast<size_t>(Length));
        return true;
    };
    const int64_t full = Size / chunk;
    for (int64_t i = 0; i < full; ++i)
        if (!readPiece(chunk)) return;
    const int rest = static_cast<int>(Size % chunk);
    if (rest > 0) readPiece(rest);
}

bool TBlockSocket::AwaitBufferedInput(int Timeout) {
    if (InputBuffer.empty()) InputBuffer.assign(ReadAvailable(Timeout));
    return !InputBuffer.empty();
}

}  // namespace hopcheck
