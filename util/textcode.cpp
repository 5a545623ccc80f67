// SPDX-License-Identifier: MIT
// Base64 encoding.
#include "textcode.h"

namespace hopcheck {

// Packs three bytes at a time into 24 bits and writes them as four 6-bit alphabet indexes, then
// pads a shorter last group with "=".
std::string EncodeBase64Text(const std::string& Text) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((Text.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto byte = [&Text](size_t k) { return static_cast<unsigned char>(Text[k]); };
    for (; i + 3 <= Text.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = Text.size() - i;
    // One byte left fills two characters, the low four bits of the second being zero: "M" becomes
    // "TQ==".
    if (rest == 1) {
        const unsigned v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace hopcheck
