// SPDX-License-Identifier: MIT
// Text as a terminal would show it: which bytes are characters to show, and the escape of
// every other byte (C0 and C1 controls, DEL, bytes of no well-formed UTF-8 sequence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hopcheck {

// The length of the well-formed UTF-8 sequence of two to four bytes at P (Available bytes
// there), and its code point in Code; 0 when the bytes there are no such sequence.
size_t Utf8SequenceLength(const unsigned char* P, size_t Available, uint32_t& Code);

// The bytes of the character at P (Available > 0 bytes there) that a terminal shows as
// text: 1 for printable ASCII (and for a tab when TabIsText), the sequence's length for
// well-formed UTF-8 other than a C1 control (U+0080 to U+009F, CSI among them); 0 for a
// byte that must be escaped.
size_t TerminalTextLength(const unsigned char* P, size_t Available, bool TabIsText = true);

// Text with each byte TerminalTextLength refuses replaced by Escape(byte) (a text).
template <typename TEscape>
std::string EscapeTerminalUnsafe(const std::string& Text, TEscape&& Escape, bool TabIsText = true) {
    std::string out;
    out.reserve(Text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
    const size_t n = Text.size();
    for (size_t i = 0; i < n;) {
        const size_t length = TerminalTextLength(p + i, n - i, TabIsText);
        if (length == 0) {
            out += Escape(p[i]);
            ++i;
        } else {
            out.append(Text, i, length);
            i += length;
        }
    }
    return out;
}

// The byte as "\xNN" (lower-case hex), as the verbose trace writes what it escapes.
std::string HexEscape(unsigned char Byte);

}  // namespace hopcheck
