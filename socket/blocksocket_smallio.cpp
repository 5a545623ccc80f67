// SPDX-License-Identifier: MIT
// The small transfers: one byte, one 32-bit integer (least significant byte first) and a
// text after its 4-byte length.
#include "socket/blocksocket.h"

namespace hopcheck {

void TBlockSocket::SendOneByte(uint8_t Value) { SendBytes(&Value, 1); }

void TBlockSocket::SendInt32(int32_t Value) {
    const uint32_t v = static_cast<uint32_t>(Value);
    // Shifting the unsigned copy fixes the byte order on any host: 0x01020304 goes out as 04 03 02
    // 01, which ReadInt32 puts together again.
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    SendBytes(bytes, 4);
}

void TBlockSocket::SendSizedText(const std::string& Data) {
    SendInt32(static_cast<int32_t>(Data.size()));
    SendText(Data);
}

uint8_t TBlockSocket::ReadOneByte(int Timeout) {
    SetLastError(0);
    AwaitBufferedInput(Timeout);
    uint8_t result = 0;
    if (LastErrorCode() == 0 && !InputBuffer.empty()) {
        // Takes one byte and leaves the rest buffered for the next read. A result of 0 can be a
        // real byte, so only the error state marks a failure.
        result = static_cast<uint8_t>(InputBuffer.data()[0]);
        InputBuffer.consume(1);
    }
    RaiseIfFailed();
    return result;
}

int32_t TBlockSocket::ReadInt32(int Timeout) {
    const std::string s = ReadExact(4, Timeout);
    if (LastErrorCode() != 0 || s.size() < 4) return 0;
    const auto b = [&s](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[static_cast<size_t>(i)])); };
    return static_cast<int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
}

std::string TBlockSocket::ReadSizedText(int Timeout) {
    const int32_t length = ReadInt32(Timeout);
    // Tells a received length of 0 from a failed ReadInt32, which also answers 0. A zero or
    // negative length gives an empty text through ReadExact.
    if (LastErrorCode() != 0) return std::string();
    return ReadExact(length, Timeout);
}

}  // namespace hopcheck
