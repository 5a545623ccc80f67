// SPDX-License-Identifier: MIT
// Text as a terminal would show it.
#include "util/terminaltext.h"

#include <cstdio>

namespace hopcheck {

// Decides how many bytes at a position form one showable character, answering 0 for a byte to be
// escaped. TerminalTextLength settles ASCII itself and leaves longer sequences to
// Utf8SequenceLength.
size_t Utf8SequenceLength(const unsigned char* P, size_t Available, uint32_t& Code) {
    const unsigned char c = P[0];
    size_t extra;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        Code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        Code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        Code = c & 0x07;
    } else {
        return 0;
    }
    if (extra >= Available) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        if ((P[k] & 0xC0) != 0x80) return 0;
        Code = (Code << 6) | (P[k] & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 AF decodes to 0x2F, which is below 0x800.
    if ((extra == 2 && Code < 0x800) || (extra == 3 && (Code < 0x10000 || Code > 0x10FFFF)) ||
        (Code >= 0xD800 && Code <= 0xDFFF))
        return 0;
    return extra + 1;
}

size_t TerminalTextLength(const unsigned char* P, size_t Available, bool TabIsText) {
    const unsigned char c = P[0];
    if (c < 0x80) return (c >= 0x20 && c != 0x7F) || (c == '\t' && TabIsText) ? 1 : 0;
    uint32_t code = 0;
    const size_t length = Utf8SequenceLength(P, Available, code);
    // C2 9B is well formed but decodes to the control 0x9B, so it yields 0. After a failed decode
    // length is already 0, whatever code holds.
    return code >= 0x80 && code <= 0x9F ? 0 : length;
}

std::string HexEscape(unsigned char Byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", Byte);
    return text;
}

}  // namespace hopcheck
