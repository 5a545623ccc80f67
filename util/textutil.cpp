// SPDX-License-Identifier: MIT
// Text helpers: cutting, trimming, number reading, address literals and URL splitting.
#include "textutil.h"

#include <limits>

#include "stream.h"

namespace hopcheck {

// Cuts, trims, compares and reads short texts, and builds address and URL parsing on those
// helpers. TakeToken eats its text from the front, which is how the address checks walk through
// their groups; TextBefore and TextAfter leave the text alone and serve SplitUrl. Number readers
// report failure either by a false answer or by handing back the caller's default. SplitUrl only
// separates the parts and does not check that the host or port makes sense.
std::string TextBefore(const std::string& Text, const std::string& Delimiter) {
    const size_t at = Text.find(Delimiter);
    return at == std::string::npos ? Text : Text.substr(0, at);
}

// Without the delimiter the whole Text comes back, just as from TextBefore. A caller that must
// tell the cases apart looks for the delimiter first, as SplitUrl does.
std::string TextAfter(const std::string& Text, const std::string& Delimiter) {
    const size_t at = Text.find(Delimiter);
    return at == std::string::npos ? Text : Text.substr(at + Delimiter.size());
}

// Cuts the token off Text itself, so repeated calls walk through the parts. Both the token and the
// remainder lose their outer spaces; without a delimiter the token is everything and Text ends up
// empty.
std::string TakeToken(std::string& Text, const std::string& Delimiter) {
    const size_t at = Text.find(Delimiter);
    std::string token;
    if (at == std::string::npos) {
        token = Text;
        Text.clear();
    } else {
        token = Text.substr(0, at);
        Text = Text.substr(at + Delimiter.size());
    }
    Text = TrimSpaces(Text);
    return TrimSpaces(token);
}

// Gives one part more than there are separators, keeping empty ones: "a,,b" yields "a", "" and
// "b", and an empty Text yields one empty part.
std::vector<std::string> SplitAt(const std::string& Text, char Separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at = Text.find(Separator); at != std::string::npos; at = Text.find(Separator, from)) {
        parts.push_back(Text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(Text.substr(from));
    return parts;
}

std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> lines = SplitAt(Text, '\n');
    // SplitAt returns at least one part, so back() is valid here. Only one empty part is dropped:
    // "a\n\n" still gives "a" and an empty line.
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

bool ParseCount(const std::string& Text, int Most, int& Value) {
    // The length limit also refuses surplus leading zeros: with Most 255, "007" reads as 7 but
    // "0007" fails. Value is untouched on failure.
    if (Text.size() > std::to_string(Most).size() || !IsDecimalDigits(Text)) return false;
    const int value = std::stoi(Text);
    if (value > Most) return false;
    Value = value;
    return true;
}

std::string WithoutBrackets(const std::string& Text) {
    if (Text.size() >= 2 && Text.front() == '[' && Text.back() == ']') return Text.substr(1, Text.size() - 2);
    return Text;
}

std::string TrimSpaces(const std::string& Text) {
    size_t b = 0, e = Text.size();
    while (b < e && Text[b] == ' ') ++b;
    while (e > b && Text[e - 1] == ' ') --e;
    return Text.substr(b, e - b);
}

std::string TrimControls(const std::string& Text) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would be trimmed as controls.
    size_t b = 0, e = Text.size();
    while (b < e && static_cast<unsigned char>(Text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(Text[e - 1]) <= 32) --e;
    return Text.substr(b, e - b);
}

std::string UpperAscii(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

std::string LowerAscii(std::string Text) {
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

// Bytes outside a-z and A-Z must match exactly, so accented letters in UTF-8 do not fold.
bool SameTextAscii(const std::string& A, const std::string& B) {
    return A.size() == B.size() && UpperAscii(A) == UpperAscii(B);
}

bool StartsWith(const std::string& Text, const std::string& Prefix) {
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

bool StartsWithNoCase(const std::string& Text, const std::string& Prefix) {
    return Text.size() >= Prefix.size() && SameTextAscii(Text.substr(0, Prefix.size()), Prefix);
}

bool HasControlBytes(const std::string& Text, bool AllowTab) {
    for (const char c : Text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && !(AllowTab && b == '\t')) || b == 0x7f) return true;
    }
    return false;
}

bool HasControlBytesOrSpace(const std::string& Text) {
    return HasControlBytes(Text) || Text.find(' ') != std::string::npos;
}

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
// would end before it.
bool HasLineBreakOrNul(const std::string& Text) { return Text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

namespace {
// Hex digits only, at least one; false above Limit.
bool ReadHexDigits(const std::string& Text, size_t From, uint64_t Limit, uint64_t& Value) {
    if (From >= Text.size()) return false;
    Value = 0;
    for (size_t i = From; i < Text.size(); ++i) {
        const int d = HexDigitValue(Text[i]);
        if (d < 0) return false;
        Value = Value * 16 + static_cast<uint64_t>(d);
        // Checking after each digit keeps Value far from 64-bit overflow, since the limits passed
        // here are at most 0xFFFFFFFF. Value may hold a partial number when the answer is false.
        if (Value > Limit) return false;
    }
    return true;
}
}  // namespace

// Accepts leading spaces, one sign, then decimal digits or hex after "$", "x" or "0x". Anything
// left over, trailing spaces included, gives Default.
int32_t StrToIntDef(const std::string& Text, int32_t Default) {
    size_t i = 0;
    while (i < Text.size() && Text[i] == ' ') ++i;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
        negative = Text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < Text.size() && (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (hex) {
        uint64_t v = 0;
        if (!ReadHexDigits(Text, i, 0xFFFFFFFFull, v)) return Default;
        // Hex is taken as a 32-bit pattern, so "$FFFFFFFF" gives -1, and "-$1" wraps to the same
        // value.
        uint32_t u = static_cast<uint32_t>(v);
        if (negative) u = 0u - u;
        return static_cast<int32_t>(u);
    }
    if (i >= Text.size()) return Default;
    int64_t v = 0;
    for (; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c < '0' || c > '9') return Default;
        v = v * 10 + (c - '0');
        // Lets 2147483648 through because "-2147483648" is a valid result; the range check after
        // the sign is applied refuses the positive one.
        if (v > 2147483648LL) return Default;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return Default;
    return static_cast<int32_t>(v);
}

bool IsHexDigits(const std::string& Text) {
    if (Text.empty()) return false;
    for (char c : Text)
        if (HexDigitValue(c) < 0) return false;
    return true;
}

bool IsDecimalDigits(const std::string& Text) {
    return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
}

// Takes bare hex digits with no prefix, sign or spaces. The limit keeps the result from turning
// negative: "7FFFFFFF" is read, "80000000" gives Default.
int32_t HexToIntDef(const std::string& Text, int32_t Default) {
    uint64_t v = 0;
    if (!ReadHexDigits(Text, 0, 0x7FFFFFFFull, v)) return Default;
    return static_cast<int32_t>(v);
}

bool ParseDecimal(const std::string& Text, int64_t& Value) {
    size_t i = 0;
    bool negative = false;
    if (!Text.empty() && Text[0] == '-') {
        negative = true;
        i = 1;
    }
    if (i >= Text.size()) return false;
    uint64_t v = 0;
    for (; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c < '0' || c > '9') return false;
        // Tested before multiplying, so that v * 10 + 9 still fits in int64_t. The largest
        // magnitude read is therefore 9223372036854775799, for either sign.
        if (v > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    Value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// True only for a whole number outside 0 to 65535, such as "-5" or "70000". Text that is no
// number, such as "abc", answers false, so false does not mean a valid port.
bool IsPortNumberOutOfRange(const std::string& Text) {
    const size_t first = !Text.empty() && Text[0] == '-' ? 1 : 0;
    if (!IsDecimalDigits(Text.substr(first))) return false;
    int64_t value = 0;
    // A number too long for ParseDecimal is out of range as well.
    return !ParseDecimal(Text, value) || value < 0 || value > 65535;
}

namespace {
// A decimal number from 0 to 255 written with digits only (leading zeros allowed).
bool IsOctetText(const std::string& Part) {
    int64_t value = 0;
    return IsDecimalDigits(Part) && ParseDecimal(Part, value) && value <= 255;
}
}  // namespace

// With fewer than four parts the remainder runs empty, and IsOctetText refuses it: "1.2.3" fails
// at the last step.
bool IsIPv4Literal(const std::string& Text) {
    std::string rest = Text;
    for (int part = 0; part < 3; ++part)
        if (!IsOctetText(TakeToken(rest, "."))) return false;
    return IsOctetText(rest);  // a fifth part leaves a "." in the remainder
}

std::string FormatIPv4Bytes(const uint8_t* Bytes) {
    return std::to_string(Bytes[0]) + "." + std::to_string(Bytes[1]) + "." + std::to_string(Bytes[2]) + "." +
           std::to_string(Bytes[3]);
}

bool IsIPv6Literal(const std::string& Text) {
    std::string rest = Text;
    int count = 0;
    bool sawEmptyGroup = false;
    std::string last;
    while (!rest.empty()) {
        std::string part = TakeToken(rest, ":");
        ++count;
        if (part.empty()) {
            // A leading "::" yields two empty groups, and the first is not counted as the gap. So
            // "::1" passes, while "1::2::3" fails at its second gap.
            if (count > 1) {
                if (sawEmptyGroup) return false;
                sawEmptyGroup = true;
            }
            last = part;
            continue;
        }
        if (count >= 9) return false;
        if (rest.empty()) {
            const size_t pct = part.find('%');
            // A scope after "%" must be hex up to FFFF: "fe80::1%2" passes, "fe80::1%eth0" does
            // not. Without "%" this checks the group itself.
            const std::string scope = pct == std::string::npos ? part : part.substr(pct + 1);
            uint64_t v = 0;
            if (!ReadHexDigits(scope, 0, 0xFFFF, v)) return false;
            if (pct != std::string::npos) part = part.substr(0, pct);
        }
        uint64_t v = 0;
        if (!part.empty() && !ReadHexDigits(part, 0, 0xFFFF, v)) return false;
        last = part;
    }
    return !last.empty();
}

void AppendTextToStream(TStream& Stream, const std::string& Text) {
    if (!Text.empty()) Stream.Write(Text.data(), Text.size());
}

TUrlParts SplitUrl(const std::string& Url) {
    TUrlParts p;
    p.Protocol = "http";
    p.Port = "80";
    std::string rest = Url;
    if (Url.find("://") != std::string::npos) {
        p.Protocol = TextBefore(Url, "://");
        rest = TextAfter(Url, "://");
    }
    const std::string upper = UpperAscii(p.Protocol);
    // The protocol's default port is set before the authority is read, so that a port written in
    // the URL replaces it.
    if (upper == "HTTPS") p.Port = "443";
    if (upper == "FTP") p.Port = "21";

    // The authority ends at the first "/", "?" or "#"; a user part is looked for only in it.
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string hostPart = rest.substr(0, authorityEnd);
    std::string pathText = authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);
    const size_t at = hostPart.find('@');
    if (at != std::string::npos) {
        const std::string userPart = hostPart.substr(0, at);
        hostPart = hostPart.substr(at + 1);
        if (userPart.find(':') != std::string::npos) {
            p.User = TextBefore(userPart, ":");
            p.Password = TextAfter(userPart, ":");
        } else {
            p.User = userPart;
        }
    }
    // The fragment stays with the URL; it never goes into the request.
    pathText = pathText.substr(0, pathText.find('#'));
    if (!pathText.empty() && pathText[0] == '/') pathText.erase(0, 1);

    // Brackets are handled before the search for ":", which would otherwise cut an IPv6 address at
    // its first colon.
    if (!hostPart.empty() && hostPart[0] == '[') {
        if (hostPart.find(']') != std::string::npos) {
            p.Host = TextBefore(hostPart, "]").substr(1);
            const std::string after = TextAfter(hostPart, "]");
            if (!after.empty() && after[0] == ':') p.Port = after.substr(1);
        } else {
            p.Host = hostPart.substr(1);
        }
    } else if (hostPart.find(':') != std::string::npos) {
        p.Host = TextBefore(hostPart, ":");
        p.Port = TextAfter(hostPart, ":");
    } else {
        p.Host = hostPart;
    }

    p.RequestUri = "/" + pathText;
    if (pathText.find('?') != std::string::npos) {
        p.Path = "/" + TextBefore(pathText, "?");
        p.Parameters = TextAfter(pathText, "?");
    } else {
        p.Path = "/" + pathText;
    }
    if (p.Host.empty()) p.Host = "localhost";
    return p;
}

}  // namespace hopcheck
