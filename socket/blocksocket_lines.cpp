// Reading up to a terminator and reading lines, with the any-line-end mode: one line
// scanner under either limit mode (everything gathered, or one line and a byte budget),
// and the drop of a line end split between two packets.
#include <string>
#include <string_view>

#include "platform/sockerrors.h"
#include "socket/blocksocket.h"
#include "util/ticks.h"

namespace hopcheck {

namespace {
constexpr size_t kNone = std::string::npos;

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
}  // namespace

size_t TBlockSocket::TakeSplitLineEnd(const char* Data, size_t Size) {
    size_t taken = 0;
    if (LastEndWasCR && taken < Size && Data[taken] == '\n') ++taken;
    if (LastEndWasLF && taken < Size && Data[taken] == '\r') ++taken;
    LastEndWasCR = false;
    LastEndWasLF = false;
    return taken;
}

TLineReadResult TBlockSocket::ScanLine(int Timeout, const std::string& Terminator, TLineBudget* Bounds,
                                       std::string& Line) {
    const bool anyLineEnd = ConvertLineEnd && Terminator == "\r\n";
    size_t matched = Terminator.size();
    // A bounded scan never looks further than a line end right after the longest line allowed.
    size_t lineLimit = kNone;
    size_t window = kNone;
    if (Bounds) {
        lineLimit = Bounds->LineLimit < Bounds->Budget ? Bounds->LineLimit : Bounds->Budget;
        window = lineLimit < kNone - matched ? lineLimit + matched : kNone;
    }

    // The accumulated text A is text[head, end). Buffered bytes are taken over without
    // copying, and the search goes on from where it stopped (scanned bytes of A are known
    // not to start a match), so a long line costs no rescans.
    std::string text;
    size_t head = 0;
    size_t scanned = 0;
    size_t found = kNone;  // offset of the line end from head
    TLineReadResult outcome = LR_ReadFailed;
    try {
        for (;;) {
            const uint32_t started = TickNow();
            if (!InputBuffer.empty()) {
                if (text.size() == head) {
                    text = InputBuffer.release(head);
                } else {
                    text.append(InputBuffer.data(), InputBuffer.size());
                    InputBuffer.clear();
                }
                lastErrorCode_ = 0;
                lastErrorText_.clear();
            } else {
                std::string packet = ReadAvailable(Timeout);
                if (lastErrorCode_ != 0) break;
                if (text.size() == head) {
                    text = std::move(packet);
                    head = 0;
                } else {
                    if (head > 0) {
                        text.erase(0, head);
                        head = 0;
                    }
                    text += packet;
                }
            }

            if (text.size() > head) {
                // A line end split between two calls counts once: drop its second half.
                if (anyLineEnd) head += TakeSplitLineEnd(text.data() + head, text.size() - head);
                const size_t length = text.size() - head;
                const size_t size = length < window ? length : window;
                if (anyLineEnd) {
                    found = DetectLineBreak(text.data() + head, size, scanned, matched);
                    if (found != kNone) {
                        LastEndWasCR = matched == 1 && text[head + found] == '\r';
                        LastEndWasLF = matched == 1 && text[head + found] == '\n';
                    } else {
                        scanned = size;
                    }
                } else {
                    found = std::string_view(text.data() + head, size).find(Terminator, scanned);
                    if (found == kNone) scanned = size >= Terminator.size() ? size - Terminator.size() + 1 : 0;
                }
            }

            const size_t gathered = text.size() - head;
            const bool over = Bounds ? (found != kNone ? found > lineLimit || found + matched > Bounds->Budget
                                                       : gathered > lineLimit)
                                     : MaxLineLength != 0 && static_cast<int64_t>(gathered) > MaxLineLength;
            if (over) {
                // Everything stays buffered, a line found in the same packet included, so
                // the caller loses nothing and can raise the limit and read again.
                lastErrorCode_ = SE_NoBufferSpace;
                found = kNone;
                outcome = LR_OverLimit;
                break;
            }
            if (found != kNone) {
                outcome = LR_Line;
                break;
            }
            if (InterPacketTimeout) continue;
            Timeout -= static_cast<int>(TickSpan(started, TickNow()));
            if (Timeout <= 0) {
                lastErrorCode_ = SE_TimedOut;
                // A bounded read reports the time-out it finds itself (its reads report
                // their own failures); ReadUntil reports whatever ended it once at its end.
                if (Bounds) RaiseIfFailed();
                break;
            }
        }
    } catch (...) {
        // An exception from the receive path keeps what was accumulated.
        InputBuffer.assign_tail(std::move(text), head);
        throw;
    }

    Line.clear();
    if (outcome == LR_Line) {
        Line.assign(text, head, found);
        head += found + matched;
        if (Bounds) Bounds->Budget -= found + matched;
    }
    InputBuffer.assign_tail(std::move(text), head);
    return outcome;
}

std::string TBlockSocket::ReadUntil(int Timeout, const std::string& Terminator) {
    lastErrorCode_ = 0;
    if (Terminator.empty()) return std::string();
    std::string line;
    ScanLine(Timeout, Terminator, nullptr, line);
    RaiseIfFailed();
    return line;
}

std::string TBlockSocket::ReadLine(int Timeout) {
    std::string line = ReadUntil(Timeout, "\r\n");
    return lastErrorCode_ == 0 ? line : std::string();
}

TLineReadResult TBlockSocket::ReadBoundedLine(int Timeout, size_t LineLimit, size_t& Budget, std::string& Line) {
    lastErrorCode_ = 0;
    TLineBudget bounds{LineLimit, Budget};
    const TLineReadResult outcome = ScanLine(Timeout, "\r\n", &bounds, Line);
    Budget = bounds.Budget;
    return outcome;
}

bool TBlockSocket::DropSplitLineEnd(int Timeout) {
    if (!LastEndWasCR && !LastEndWasLF) return true;
    if (InputBuffer.empty()) {
        std::string more = ReadAvailable(Timeout);
        if (lastErrorCode_ != 0) return false;
        InputBuffer.assign(std::move(more));
    }
    InputBuffer.consume(TakeSplitLineEnd(InputBuffer.data(), InputBuffer.size()));
    return true;
}

}  // namespace hopcheck
