// SPDX-License-Identifier: MIT
// Text helpers shared by every layer: cutting, trimming, number reading, address literals, URL splitting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hopcheck {

class TStream;

// The text before the first occurrence of Delimiter; the whole text when it does not occur.
std::string TextBefore(const std::string& Text, const std::string& Delimiter);
// The text after the first occurrence of Delimiter; the whole text when it does not occur.
std::string TextAfter(const std::string& Text, const std::string& Delimiter);
// Cuts the token before Delimiter off Text (Text keeps what follows, or becomes empty);
// token and rest are both stripped of spaces (code 32 only).
std::string TakeToken(std::string& Text, const std::string& Delimiter);

// Text cut at every Separator: the pieces between them, empty ones included (one piece, the
// whole text, without a separator).
std::vector<std::string> SplitAt(const std::string& Text, char Separator);
// Text cut into its lines, each without its LF: an LF at the end ends the last line, and an
// empty text has none.
std::vector<std::string> SplitLines(const std::string& Text);
// Text without the square brackets around it (as an IPv6 literal stands in a URL), when it
// begins with "[" and ends with "]"; else Text.
std::string WithoutBrackets(const std::string& Text);
// A count from 0 to Most written in decimal digits, no more of them than Most has; false
// (Value unchanged) otherwise.
bool ParseCount(const std::string& Text, int Most, int& Value);
// Strips spaces (code 32 only) from both ends.
std::string TrimSpaces(const std::string& Text);
// Strips every character with a code from 0 to 32 from both ends.
std::string TrimControls(const std::string& Text);
// Text with its ASCII letters in upper case; other bytes stay.
std::string UpperAscii(std::string Text);
// Text with its ASCII letters in lower case; other bytes stay.
std::string LowerAscii(std::string Text);
// True when A and B are equal without regard to the case of ASCII letters.
bool SameTextAscii(const std::string& A, const std::string& B);
// True when Text begins with Prefix (exact case).
bool StartsWith(const std::string& Text, const std::string& Prefix);
// True when Text begins with Prefix without regard to the case of ASCII letters.
bool StartsWithNoCase(const std::string& Text, const std::string& Prefix);
// True when Text holds a control byte: 0x00 to 0x1F (tab excepted when AllowTab), or 0x7F
// (bytes from 0x80 up are none).
bool HasControlBytes(const std::string& Text, bool AllowTab = false);
// True when Text holds a control byte (tab included) or a space.
bool HasControlBytesOrSpace(const std::string& Text);
// True when Text holds a CR, an LF or a NUL: a byte that would cut or end a line on the wire.
bool HasLineBreakOrNul(const std::string& Text);

// ASCII character classes, whatever the locale.
inline bool IsAsciiDigit(char C) { return C >= '0' && C <= '9'; }
inline bool IsAsciiLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
inline bool IsAsciiAlnum(char C) { return IsAsciiDigit(C) || IsAsciiLetter(C); }

// The value of a hexadecimal digit (either case), 0 to 15; -1 for any other character.
inline int HexDigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// A signed 32-bit number: leading spaces and a sign allowed, decimal unless "$", "x" or "0x"
// makes it hexadecimal; Default when the text is no valid number or does not fit.
int32_t StrToIntDef(const std::string& Text, int32_t Default);
// A hexadecimal number (digits only, no prefix); Default when the text is none or does not fit.
int32_t HexToIntDef(const std::string& Text, int32_t Default);
// True when Text is one or more hexadecimal digits and nothing else.
bool IsHexDigits(const std::string& Text);
// True when Text is one or more decimal digits and nothing else.
bool IsDecimalDigits(const std::string& Text);
// A decimal number written with digits only (optional leading "-"); false when it is none
// or does not fit 64 bits.
bool ParseDecimal(const std::string& Text, int64_t& Value);
// True when Text is written as a decimal number (digits only, optional leading "-") whose
// value lies outside 0..65535, however many digits it has: a port text that names no port.
bool IsPortNumberOutOfRange(const std::string& Text);

// Dotted IPv4 text: four decimal parts from 0 to 255, digits only.
bool IsIPv4Literal(const std::string& Text);
// The four address bytes at Bytes as "%d.%d.%d.%d".
std::string FormatIPv4Bytes(const uint8_t* Bytes);
// IPv6 text with at most one "::" and an optional numeric "%scope".
bool IsIPv6Literal(const std::string& Text);

// Writes Text's bytes at the stream's position and advances it.
void AppendTextToStream(TStream& Stream, const std::string& Text);

// The eight texts a URL is cut into; SplitUrl never fails.
struct TUrlParts {
    // The text before "://"; "http" without one.
    std::string Protocol;
    // From a "user:password@" part before the first "/"; empty without one.
    std::string User;
    std::string Password;
    // Without the square brackets of an IPv6 literal; "localhost" when empty.
    std::string Host;
    // The text after the host's ":"; else 443 for https, 21 for ftp, 80 otherwise.
    std::string Port;
    // "/" and the path before any "?".
    std::string Path;
    // The text after the first "?" of the path.
    std::string Parameters;
    // "/" and everything after the host: path and parameters as they stand.
    std::string RequestUri;
};
// Cuts Url into its parts (see TUrlParts); any text is accepted.
TUrlParts SplitUrl(const std::string& Url);

}  // namespace hopcheck
