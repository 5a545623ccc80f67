// SPDX-License-Identifier: MIT
// Reading up to a terminator and reading lines, with the any-line-end mode: one line
// scanner under either limit mode (everything gathered, or one line and a byte budget),
// the field lines of a message head, and the drop of a line end split between two packets.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sockerrors.h"
#include "socket/blocksocket.h"
#include "util/ticks.h"

namespace hopcheck {

namespace {
constexpr size_t kNone = std::string::npos;
const std::string kCrLf = "\r\n";

// The earliest line end in Data[From, Length): CR LF, LF CR, CR or LF, the two-byte form
// winning where both start at the same place. Answers its offset (kNone when there is
// none) and its length in Matched.
size_t DetectLineBreak(const char* Data, size_t Length, size_t From, size_t& Matched) {
    for (size_t i = From; i < Length; ++i) {
        const char c = Data[i];
        if (c != '\r' && c != '\n') continue;
        const char pair = c == '\r' ? '\n' : '\r';
        Matched = (i + 1 < Length && Data[i + 1] == pair) ? 2 : 1;
        return i;
    }
    return kNone;
}

// A CR inside a field line does not end it: it is read as a space.
void CrAsSpace(std::string& Line) {
    for (char& c : Line)
        if (c == '\r') c = ' ';
}
}  // namespace

size_t TBlockSocket::TakeSplitLineEnd(const char* Data, size_t Size) {
    size_t taken = 0;
    if (LastEndWasCR && taken < Size && Data[taken] == '\n') ++taken;
    if (LastEndWasLF && taken < Size && Data[taken] == '\r') ++taken;
    LastEndWasCR = false;
    LastEndWasLF = false;
    return taken;
}

// The state of one ScanLine: the line end looked for, the bounds, and how far the look got.
struct TBlockSocket::TLineScan {
    TLineScan(bool ConvertLineEnd, const std::string& Terminator, TLineBudget* Bounds, TLineEnds Ends)
        : Terminator(Terminator),
          Bounds(Bounds),
          FieldLine(Ends == LE_FieldLine),
          AnyLineEnd(!FieldLine && ConvertLineEnd && Terminator.size() == 2 && Terminator[0] == '\r' &&
                     Terminator[1] == '\n'),
          Matched(Terminator.size()) {
        // A bounded scan never looks further than a line end right after the longest line allowed.
        if (Bounds) {
            LineLimit = Bounds->LineLimit < Bounds->Budget ? Bounds->LineLimit : Bounds->Budget;
            Window = LineLimit < kNone - Matched ? LineLimit + Matched : kNone;
        }
    }
    const std::string& Terminator;
    TLineBudget* const Bounds;
    // An LF ends the line (a CR before it belongs to the end), and a CR elsewhere is a space.
    const bool FieldLine;
    // Any line end ends the line, not only Terminator.
    const bool AnyLineEnd;
    size_t Matched;  // the length of the line end (found or looked for)
    size_t LineLimit = kNone;  // the longest line a bounded scan allows
    size_t Window = kNone;  // the bytes a bounded scan looks at past Head
    size_t Head = 0;  // where the line starts in the bytes looked at
    size_t Scanned = 0;  // bytes of the line known not to start a line end
    size_t Found = kNone;  // offset of the line end from Head
};

std::string TBlockSocket::ScanLine(int Timeout, const std::string& Terminator, TLineBudget* Bounds,
                                   TLineReadResult& Outcome, TLineEnds Ends) {
    TLineScan scan(ConvertLineEnd, Terminator, Bounds, Ends);
    if (!InputBuffer.empty()) {
        // A line already whole in InputBuffer, or a limit passed there, is settled in place.
        lastErrorText_.clear();
        if (ExamineGathered(scan, InputBuffer.data(), InputBuffer.size())) return RefuseBufferedLine(scan, Outcome);
        if (scan.Found != kNone) return TakeBufferedLine(scan, Outcome);
        // Short of a line: the gathering takes the rest over and looks on from here.
        InputBuffer.consume(scan.Head);
        scan.Head = 0;
    }
    return GatherLine(scan, Timeout, Outcome);
}

bool TBlockSocket::ExamineGathered(TLineScan& Scan, const char* Data, size_t Length) {
    if (Length > Scan.Head) {
        // The second half of a line end split between two calls counts once.
        if ((Scan.AnyLineEnd || Scan.FieldLine) && SplitLineEndPending())
            Scan.Head += TakeSplitLineEnd(Data + Scan.Head, Length - Scan.Head);
        const size_t length = Length - Scan.Head;
        const size_t size = length < Scan.Window ? length : Scan.Window;
        if (Scan.FieldLine)
            FindFieldLineEnd(Scan, Data + Scan.Head, size);
        else if (Scan.AnyLineEnd)
            FindAnyLineEnd(Scan, Data + Scan.Head, size);
        else
            FindTerminator(Scan, Data + Scan.Head, size);
    }
    return PassesLineLimit(Scan, Length - Scan.Head);
}

void TBlockSocket::FindAnyLineEnd(TLineScan& Scan, const char* Line, size_t Size) {
    Scan.Found = DetectLineBreak(Line, Size, Scan.Scanned, Scan.Matched);
    if (Scan.Found == kNone) {
        Scan.Scanned = Size;
        return;
    }
    LastEndWasCR = Scan.Matched == 1 && Line[Scan.Found] == '\r';
    LastEndWasLF = Scan.Matched == 1 && Line[Scan.Found] == '\n';
}

void TBlockSocket::FindTerminator(TLineScan& Scan, const char* Line, size_t Size) {
    const size_t width = Scan.Terminator.size();
    Scan.Found = std::string_view(Line, Size).find(Scan.Terminator, Scan.Scanned);
    if (Scan.Found == kNone) Scan.Scanned = Size >= width ? Size - width + 1 : 0;
}

void TBlockSocket::FindFieldLineEnd(TLineScan& Scan, const char* Line, size_t Size) {
    const void* lf = Scan.Scanned < Size ? std::memchr(Line + Scan.Scanned, '\n', Size - Scan.Scanned) : nullptr;
    if (lf == nullptr) {
        Scan.Found = kNone;
        Scan.Scanned = Size;
        return;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - Line);
    const bool crBefore = at > 0 && Line[at - 1] == '\r';
    Scan.Found = crBefore ? at - 1 : at;
    Scan.Matched = crBefore ? 2 : 1;
}

bool TBlockSocket::PassesLineLimit(const TLineScan& Scan, size_t Gathered) const {
    if (Scan.Bounds) {
        if (Scan.Found == kNone) return Gathered > Scan.LineLimit;
        return Scan.Found > Scan.LineLimit || Scan.Found + Scan.Matched > Scan.Bounds->Budget;
    }
    return MaxLineLength != 0 && static_cast<int64_t>(Gathered) > MaxLineLength;
}

std::string TBlockSocket::RefuseBufferedLine(const TLineScan& Scan, TLineReadResult& Outcome) {
    lastErrorCode_ = SE_NoBufferSpace;
    InputBuffer.consume(Scan.Head);
    Outcome = LR_OverLimit;
    return std::string();
}

std::string TBlockSocket::TakeBufferedLine(const TLineScan& Scan, TLineReadResult& Outcome) {
    std::string line(InputBuffer.data() + Scan.Head, Scan.Found);
    if (Scan.FieldLine) CrAsSpace(line);
    InputBuffer.consume(Scan.Head + Scan.Found + Scan.Matched);
    if (Scan.Bounds) Scan.Bounds->Budget -= Scan.Found + Scan.Matched;
    Outcome = LR_Line;
    return line;
}

std::string TBlockSocket::GatherLine(TLineScan& Scan, int Timeout, TLineReadResult& Outcome) {
    // The gathered text is text[Scan.Head, end).
    std::string text;
    try {
        Outcome = GatherUntilSettled(Scan, Timeout, text);
    } catch (...) {
        // An exception from the receive path keeps what was gathered.
        InputBuffer.assign_tail(std::move(text), Scan.Head);
        throw;
    }
    if (Outcome != LR_Line) {
        InputBuffer.assign_tail(std::move(text), Scan.Head);
        return std::string();
    }
    std::string line(text.data() + Scan.Head, Scan.Found);
    if (Scan.FieldLine) CrAsSpace(line);
    const size_t taken = Scan.Found + Scan.Matched;
    if (Scan.Bounds) Scan.Bounds->Budget -= taken;
    InputBuffer.assign_tail(std::move(text), Scan.Head + taken);
    return line;
}

TLineReadResult TBlockSocket::GatherUntilSettled(TLineScan& Scan, int Timeout, std::string& Text) {
    // Buffered bytes are taken over without copying, and the search goes on from where it
    // stopped, so a long line costs no rescans.
    for (;;) {
        // Each packet gets the whole time-out, or the line as a whole does.
        const bool perPacket = InterPacketTimeout;
        const uint32_t started = perPacket ? 0 : TickNow();
        if (InputBuffer.empty()) {
            if (!AppendNextPacket(Scan, Timeout, Text)) return LR_ReadFailed;
        } else {
            TakeOverBuffered(Scan, Text);
        }
        if (ExamineGathered(Scan, Text.data(), Text.size())) {
            // Everything stays buffered, a line found in the same packet included, so the
            // caller loses nothing and can raise the limit and read again.
            lastErrorCode_ = SE_NoBufferSpace;
            Scan.Found = kNone;
            return LR_OverLimit;
        }
        if (Scan.Found != kNone) return LR_Line;
        if (!perPacket && LineTimeRanOut(Scan, started, Timeout)) return LR_ReadFailed;
    }
}

void TBlockSocket::TakeOverBuffered(TLineScan& Scan, std::string& Text) {
    if (Text.size() == Scan.Head) {
        Text = InputBuffer.release(Scan.Head);
    } else {
        Text.append(InputBuffer.data(), InputBuffer.size());
        InputBuffer.clear();
    }
    lastErrorCode_ = 0;
    lastErrorText_.clear();
}

bool TBlockSocket::AppendNextPacket(TLineScan& Scan, int Timeout, std::string& Text) {
    std::string packet = ReadAvailable(Timeout);
    if (lastErrorCode_ != 0) return false;
    if (Text.size() == Scan.Head) {
        Text = std::move(packet);
        Scan.Head = 0;
        return true;
    }
    if (Scan.Head > 0) {
        Text.erase(0, Scan.Head);
        Scan.Head = 0;
    }
    Text += packet;
    return true;
}

bool TBlockSocket::LineTimeRanOut(const TLineScan& Scan, uint32_t Started, int& Timeout) {
    Timeout -= static_cast<int>(TickSpan(Started, TickNow()));
    if (Timeout > 0) return false;
    lastErrorCode_ = SE_TimedOut;
    // A bounded read reports the time-out it finds itself (its reads report their own
    // failures); ReadUntil reports whatever ended it once at its end.
    if (Scan.Bounds) RaiseIfFailed();
    return true;
}

std::string TBlockSocket::ReadUntil(int Timeout, const std::string& Terminator) {
    lastErrorCode_ = 0;
    if (Terminator.empty()) return std::string();
    TLineReadResult outcome;
    std::string line = ScanLine(Timeout, Terminator, nullptr, outcome);
    RaiseIfFailed();
    return line;
}

std::string TBlockSocket::ReadLine(int Timeout) {
    std::string line = ReadUntil(Timeout, "\r\n");
    if (lastErrorCode_ != 0) line.clear();
    return line;
}

std::string TBlockSocket::ReadBoundedLine(int Timeout, size_t LineLimit, size_t& Budget, TLineReadResult& Result,
                                          TLineEnds Ends) {
    lastErrorCode_ = 0;
    TLineBudget bounds{LineLimit, Budget};
    std::string line = ScanLine(Timeout, kCrLf, &bounds, Result, Ends);
    Budget = bounds.Budget;
    return line;
}

bool TBlockSocket::DropSplitLineEnd(int Timeout) {
    if (!SplitLineEndPending()) return true;
    if (InputBuffer.empty()) {
        std::string more = ReadAvailable(Timeout);
        if (lastErrorCode_ != 0) return false;
        InputBuffer.assign(std::move(more));
    }
    InputBuffer.consume(TakeSplitLineEnd(InputBuffer.data(), InputBuffer.size()));
    return true;
}

}  // namespace hopcheck
