// Reading up to a terminator and reading lines, with the any-line-end mode.
#include <string>

#include "socket/blocksocket.h"
#include "util/ticks.h"

namespace hopcheck {

namespace {
constexpr int kNoBufferSpace = 10055;
constexpr int kTimedOut = 10060;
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

std::string TBlockSocket::ReadUntil(int Timeout, const std::string& Terminator) {
    lastErrorCode_ = 0;
    if (Terminator.empty()) return std::string();
    const bool anyLineEnd = ConvertLineEnd && Terminator == "\r\n";
    size_t matched = Terminator.size();

    // The accumulated text A is text[head, end). Buffered bytes are taken over without
    // copying, and the search goes on from where it stopped (scanned bytes of A are known
    // not to start a match), so a long line costs no rescans.
    std::string text;
    size_t head = 0;
    size_t scanned = 0;
    size_t found = kNone;  // offset of the line end from head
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
                if (anyLineEnd) {
                    // A line end split between two calls counts once: drop its second half.
                    if (LastEndWasCR && text[head] == '\n') ++head;
                    if (LastEndWasLF && head < text.size() && text[head] == '\r') ++head;
                    LastEndWasCR = false;
                    LastEndWasLF = false;
                    found = DetectLineBreak(text.data() + head, text.size() - head, scanned, matched);
                    if (found != kNone) {
                        LastEndWasCR = matched == 1 && text[head + found] == '\r';
                        LastEndWasLF = matched == 1 && text[head + found] == '\n';
                    } else {
                        scanned = text.size() - head;
                    }
                } else {
                    const size_t at = text.find(Terminator, head + scanned);
                    if (at != kNone) {
                        found = at - head;
                    } else {
                        const size_t length = text.size() - head;
                        scanned = length >= Terminator.size() ? length - Terminator.size() + 1 : 0;
                    }
                }
            }

            if (MaxLineLength != 0 && static_cast<int64_t>(text.size() - head) > MaxLineLength) {
                // Everything stays buffered, a line found in the same packet included, so
                // the caller loses nothing and can raise the limit and read again.
                lastErrorCode_ = kNoBufferSpace;
                found = kNone;
                break;
            }
            if (found != kNone) break;
            if (InterPacketTimeout) continue;
            Timeout -= static_cast<int>(TickSpan(started, TickNow()));
            if (Timeout <= 0) {
                lastErrorCode_ = kTimedOut;
                break;
            }
        }
    } catch (...) {
        // An exception from the receive path keeps what was accumulated.
        InputBuffer.assign_tail(std::move(text), head);
        throw;
    }

    std::string result;
    if (found != kNone) {
        result.assign(text, head, found);
        head += found + matched;
    }
    InputBuffer.assign_tail(std::move(text), head);
    RaiseIfFailed();
    return result;
}

std::string TBlockSocket::ReadLine(int Timeout) {
    std::string line = ReadUntil(Timeout, "\r\n");
    return lastErrorCode_ == 0 ? line : std::string();
}

}  // namespace hopcheck
