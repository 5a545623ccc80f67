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
}  // namespace

size_t TBlockSocket::TakeSplitLineEnd(const char* Data, size_t Size) {
    size_t taken = 0;
    if (LastEndWasCR && taken < Size && Data[taken] == '\n') ++taken;
    if (LastEndWasLF && taken < Size && Data[taken] == '\r') ++taken;
    LastEndWasCR = false;
    LastEndWasLF = false;
    return taken;
}

std::string TBlockSocket::ScanLine(int Timeout, const std::string& Terminator, TLineBudget* Bounds,
                                   TLineReadResult& Outcome) {
    const bool anyLineEnd = ConvertLineEnd && Terminator.size() == 2 && Terminator[0] == '\r' && Terminator[1] == '\n';
    size_t matched = Terminator.size();
    // A bounded scan never looks further than a line end right after the longest line allowed.
    size_t lineLimit = kNone;
    size_t window = kNone;
    if (Bounds) {
        lineLimit = Bounds->LineLimit < Bounds->Budget ? Bounds->LineLimit : Bounds->Budget;
        window = lineLimit < kNone - matched ? lineLimit + matched : kNone;
    }

    size_t head = 0;       // where the line starts in the bytes looked at
    size_t scanned = 0;    // bytes of the line known not to start a line end
    size_t found = kNone;  // offset of the line end from head
    // Looks at Data[head, Length) from where the last look stopped, after dropping the second
    // half of a line end split between two calls (it counts once); answers whether a limit
    // is passed.
    const auto examine = [&](const char* Data, size_t Length) {
        if (Length > head) {
            if (anyLineEnd && (LastEndWasCR || LastEndWasLF)) head += TakeSplitLineEnd(Data + head, Length - head);
            const size_t length = Length - head;
            const size_t size = length < window ? length : window;
            if (anyLineEnd) {
                found = DetectLineBreak(Data + head, size, scanned, matched);
                if (found != kNone) {
                    LastEndWasCR = matched == 1 && Data[head + found] == '\r';
                    LastEndWasLF = matched == 1 && Data[head + found] == '\n';
                } else {
                    scanned = size;
                }
            } else {
                found = std::string_view(Data + head, size).find(Terminator, scanned);
                if (found == kNone) scanned = size >= Terminator.size() ? size - Terminator.size() + 1 : 0;
            }
        }
        const size_t gathered = Length - head;
        if (Bounds) return found != kNone ? found > lineLimit || found + matched > Bounds->Budget : gathered > lineLimit;
        return MaxLineLength != 0 && static_cast<int64_t>(gathered) > MaxLineLength;
    };

    // A line already whole in InputBuffer, or a limit passed there, is settled in place.
    if (!InputBuffer.empty()) {
        lastErrorText_.clear();
        const bool over = examine(InputBuffer.data(), InputBuffer.size());
        if (over) {
            lastErrorCode_ = SE_NoBufferSpace;
            InputBuffer.consume(head);
            Outcome = LR_OverLimit;
            return std::string();
        }
        if (found != kNone) {
            std::string line(InputBuffer.data() + head, found);
            InputBuffer.consume(head + found + matched);
            if (Bounds) Bounds->Budget -= found + matched;
            Outcome = LR_Line;
            return line;
        }
        // Short of a line: the loop below takes the rest over and looks on from here.
        InputBuffer.consume(head);
        head = 0;
    }

    // The accumulated text A is text[head, end). Buffered bytes are taken over without
    // copying, and the search goes on from where it stopped, so a long line costs no
    // rescans.
    std::string text;
    TLineReadResult outcome = LR_ReadFailed;
    try {
        for (;;) {
            // Each packet gets the whole time-out, or the line as a whole does.
            const bool perPacket = InterPacketTimeout;
            const uint32_t started = perPacket ? 0 : TickNow();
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
            if (examine(text.data(), text.size())) {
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
            if (perPacket) continue;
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

    Outcome = outcome;
    if (outcome != LR_Line) {
        InputBuffer.assign_tail(std::move(text), head);
        return std::string();
    }
    std::string line(text.data() + head, found);
    head += found + matched;
    if (Bounds) Bounds->Budget -= found + matched;
    InputBuffer.assign_tail(std::move(text), head);
    return line;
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

std::string TBlockSocket::ReadBoundedLine(int Timeout, size_t LineLimit, size_t& Budget, TLineReadResult& Result) {
    lastErrorCode_ = 0;
    TLineBudget bounds{LineLimit, Budget};
    std::string line = ScanLine(Timeout, kCrLf, &bounds, Result);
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
