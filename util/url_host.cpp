// SPDX-License-Identifier: MIT
// The URL Standard's host parser for the http and https schemes.
#include "util/url_host.h"

#include <idn2.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/textutil.h"
#include "util/url.h"

namespace hopcheck {

namespace {


// The forbidden domain code points that are ASCII: the forbidden host code points (NUL, tab,
// LF, CR, space # / : < > ? @ [ \ ] ^ |), the other C0 controls, "%" and DEL.
bool IsForbiddenDomainByte(unsigned char B) {
    // NUL falls under the first test as well. Bytes from 0x80 up are reported as not forbidden:
    // the table covers ASCII alone.
    if (B < 0x20 || B == 0x7f) return true;
    switch (B) {
        case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?':
        case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Values above this are all alike to the IPv4 parser: too large for any part.
constexpr uint64_t kNumberCap = uint64_t(1) << 40;

// The IPv4 number parser: "0x"/"0X" hexadecimal, a leading "0" octal, else decimal; an
// empty part after its prefix is 0. False for an empty part or a digit outside the radix.
bool ParseIPv4Number(const std::string& Part, uint64_t& Value) {
    // An empty part, as in "1..2", is refused before the prefix is looked at, while "0x" passes
    // with no digits left and yields 0.
    if (Part.empty()) return false;
    size_t at = 0;
    int radix = 10;
    // Hexadecimal is tested before octal because both start with "0". A lone "0" is too short for
    // either and stays decimal, "010" is 8, and "08" fails since 8 is no octal digit.
    if (Part.size() >= 2 && Part[0] == '0' && (Part[1] == 'x' || Part[1] == 'X')) {
        radix = 16;
        at = 2;
    } else if (Part.size() >= 2 && Part[0] == '0') {
        radix = 8;
        at = 1;
    }
    Value = 0;
    for (; at < Part.size(); ++at) {
        const int digit = HexDigitValue(Part[at]);
        if (digit < 0 || digit >= radix) return false;
        Value = Value * radix + digit;
        // Capping after each digit keeps the product within 64 bits however long the part is. The
        // cap lies above 2^32, the largest limit ParseIPv4Address compares with, so a capped value
        // is still refused there.
        if (Value > kNumberCap) Value = kNumberCap;
    }
    return true;
}

// One such label anywhere is enough to send the whole domain through the IDNA library instead of
// only lower-casing it.
bool HasXnLabel(const std::string& Domain) {
    for (const std::string& label : SplitAt(Domain, '.')) {
        if (StartsWithNoCase(label, "xn--")) return true;
    }
    return false;
}

bool IsAscii(const std::string& Text) {
    for (const char c : Text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

const char* UrlErrorName(TUrlError Error) {
    // Each enumerator has its case and there is no default, so a compiler that warns about
    // unhandled enumerators can point at a new one. The last return serves values outside the
    // enum.
    switch (Error) {
        case UE_None: return "";
        case UE_OtherScheme: return "other-scheme";
        case UE_MissingScheme: return "missing-scheme-non-relative-URL";
        case UE_HostMissing: return "host-missing";
        case UE_PortInvalid: return "port-invalid";
        case UE_PortOutOfRange: return "port-out-of-range";
        case UE_DomainToAscii: return "domain-to-ASCII";
        case UE_DomainInvalidCodePoint: return "domain-invalid-code-point";
        case UE_IPv4TooManyParts: return "IPv4-too-many-parts";
        case UE_IPv4NonNumericPart: return "IPv4-non-numeric-part";
        case UE_IPv4OutOfRangePart: return "IPv4-out-of-range-part";
        case UE_IPv6Unclosed: return "IPv6-unclosed";
        case UE_IPv6InvalidCompression: return "IPv6-invalid-compression";
        case UE_IPv6TooManyPieces: return "IPv6-too-many-pieces";
        case UE_IPv6MultipleCompression: return "IPv6-multiple-compression";
        case UE_IPv6InvalidCodePoint: return "IPv6-invalid-code-point";
        case UE_IPv6TooFewPieces: return "IPv6-too-few-pieces";
        case UE_IPv4InIPv6TooManyPieces: return "IPv4-in-IPv6-too-many-pieces";
        case UE_IPv4InIPv6InvalidCodePoint: return "IPv4-in-IPv6-invalid-code-point";
        case UE_IPv4InIPv6OutOfRangePart: return "IPv4-in-IPv6-out-of-range-part";
        case UE_IPv4InIPv6TooFewParts: return "IPv4-in-IPv6-too-few-parts";
    }
    return "";
}

// pieceIndex is the next piece to fill; compress is the index just after the zero piece that "::"
// stands for, or -1. Pieces after "::" are stored right behind it first and moved to the end once
// the input is read. On failure Pieces may hold part of an address.
TUrlError ParseIPv6Address(const std::string& Input, uint16_t (&Pieces)[8]) {
    // The zeros are needed later: pieces skipped by "::" are not written, and the embedded IPv4
    // reader builds on the value already there.
    for (uint16_t& p : Pieces) p = 0;
    const size_t n = Input.size();
    size_t i = 0;
    int pieceIndex = 0;
    int compress = -1;
    // Past the end this gives NUL, neither a colon nor a digit, so a text cut short fails the
    // tests that use it.
    auto at = [&](size_t k) { return k < n ? Input[k] : '\0'; };
    if (at(0) == ':') {
        if (at(1) != ':') return UE_IPv6InvalidCompression;
        i = 2;
        compress = ++pieceIndex;
    }
    while (i < n) {
        // Tested before each piece, so that no write below goes past the eighth.
        if (pieceIndex == 8) return UE_IPv6TooManyPieces;
        // The colon after the previous piece is already consumed, so one here completes "::". In
        // "1::2" pieceIndex goes from 1 to 2 and compress becomes 2.
        if (Input[i] == ':') {
            if (compress >= 0) return UE_IPv6MultipleCompression;
            ++i;
            compress = ++pieceIndex;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // A fifth digit is left unread and refused below, being neither a colon nor the end.
        while (length < 4 && i < n && HexDigitValue(Input[i]) >= 0) {
            value = value * 16 + static_cast<unsigned>(HexDigitValue(Input[i]));
            ++i;
            ++length;
        }
        if (i < n && Input[i] == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return UE_IPv4InIPv6InvalidCodePoint;
            // The digits just read as hexadecimal are really the first decimal number: step back
            // and read them again.
            i -= static_cast<size_t>(length);
            // The address takes two pieces, so piece 6 is the last it can start at.
            if (pieceIndex > 6) return UE_IPv4InIPv6TooManyPieces;
            int numbersSeen = 0;
            while (i < n) {
                if (numbersSeen > 0) {
                    if (Input[i] != '.' || numbersSeen >= 4) return UE_IPv4InIPv6InvalidCodePoint;
                    ++i;
                }
                if (!IsAsciiDigit(at(i))) return UE_IPv4InIPv6InvalidCodePoint;
                int piece = -1;
                while (IsAsciiDigit(at(i))) {
                    const int number = Input[i] - '0';
                    if (piece < 0)
                        piece = number;
                    else if (piece == 0)
                        return UE_IPv4InIPv6InvalidCodePoint;  // a leading zero
                    else
                        piece = piece * 10 + number;
                    // Testing at every digit also keeps piece from overflowing on a long run of
                    // digits.
                    if (piece > 255) return UE_IPv4InIPv6OutOfRangePart;
                    ++i;
                }
                // Two numbers share a piece, the first moving to the high byte when the second
                // arrives: 192 then 168 gives 192 * 256 + 168 = 0xc0a8.
                Pieces[pieceIndex] = static_cast<uint16_t>(Pieces[pieceIndex] * 0x100 + piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
            }
            if (numbersSeen != 4) return UE_IPv4InIPv6TooFewParts;
            break;
        }
        if (i < n && Input[i] == ':') {
            ++i;
            // Refuses a single colon at the end, as in "1:". In "1::" another colon follows, so it
            // gets past this test.
            if (i == n) return UE_IPv6InvalidCodePoint;
        } else if (i < n) {
            return UE_IPv6InvalidCodePoint;
        }
        Pieces[pieceIndex++] = static_cast<uint16_t>(value);
    }
    // Swaps the pieces after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2:3" they sit at 2 and 3 and swaps is 2: the 3 goes to piece 7, then the 2 to piece 6.
    if (compress >= 0) {
        int swaps = pieceIndex - compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(Pieces[pieceIndex], Pieces[compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return UE_IPv6TooFewPieces;
    }
    return UE_None;
}

std::string SerializeIPv6Address(const uint16_t (&Pieces)[8]) {
    // The first longest run of zero pieces, when it is two pieces or more.
    int compress = -1;
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps
    // the first of equally long runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && Pieces[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // The piece before has written its own colon, so one more makes "::"; at the start
            // both are due. Pieces 1,0,0,2,0,0,0,3 become "1:0:0:2::3".
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", Pieces[i]);
        out += hex;
        if (i != 7) out += ':';
    }
    return out;
}

bool EndsInANumber(const std::string& Domain) {
    std::vector<std::string> parts = SplitAt(Domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string& last = parts.back();
    // Digits count even when they are no valid IPv4 number: "a.09" is true here, so
    // ParseIPv4Address rejects it rather than it passing as a domain.
    if (IsDecimalDigits(last)) return true;
    uint64_t value = 0;
    return ParseIPv4Number(last, value);
}

TUrlError ParseIPv4Address(const std::string& Domain, uint32_t& Address) {
    std::vector<std::string> parts = SplitAt(Domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return UE_IPv4TooManyParts;
    std::vector<uint64_t> numbers;
    for (const std::string& part : parts) {
        uint64_t value = 0;
        if (!ParseIPv4Number(part, value)) return UE_IPv4NonNumericPart;
        numbers.push_back(value);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return UE_IPv4OutOfRangePart;
    }
    const size_t rest = 5 - numbers.size();  // bytes the last number fills
    // With "127.1" the last number may fill 3 bytes, so it must be below 2^24; the sum 127 * 2^24
    // + 1 is then 127.0.0.1.
    if (numbers.back() >= (uint64_t(1) << (8 * rest))) return UE_IPv4OutOfRangePart;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    Address = static_cast<uint32_t>(address);
    return UE_None;
}

std::string SerializeIPv4Address(uint32_t Address) {
    return std::to_string(Address >> 24) + "." + std::to_string((Address >> 16) & 0xff) + "." +
           std::to_string((Address >> 8) & 0xff) + "." + std::to_string(Address & 0xff);
}

TUrlError DomainToAscii(const std::string& Domain, std::string& Ascii) {
    if (IsAscii(Domain) && !HasXnLabel(Domain)) {
        Ascii = LowerAscii(Domain);
    } else {
        // UTS #46 with nontransitional processing, as the Standard asks; the library has no
        // switch for CheckHyphens and VerifyDnsLength, which it always applies.
        char* out = nullptr;
        const int rc = idn2_to_ascii_8z(Domain.c_str(), &out, IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK || out == nullptr) {
            std::free(out);
            return UE_DomainToAscii;
        }
        Ascii = out;
        // The library allocated this buffer and the caller has to free it, after the copy into
        // Ascii.
        std::free(out);
    }
    if (Ascii.empty()) return UE_DomainToAscii;
    // The check follows the conversion because percent-decoding and IDNA mapping can both bring in
    // a forbidden byte, such as the "/" from "a%2Fb".
    for (const char c : Ascii) {
        if (IsForbiddenDomainByte(static_cast<unsigned char>(c))) return UE_DomainInvalidCodePoint;
    }
    return UE_None;
}

TUrlError ParseUrlHost(const std::string& Input, std::string& Host) {
    Host.clear();
    if (!Input.empty() && Input[0] == '[') {
        // Brackets are looked for in the text as written, before decoding, so "%5B" does not open
        // an IPv6 literal.
        if (Input.back() != ']' || Input.size() < 2) return UE_IPv6Unclosed;
        uint16_t pieces[8];
        const TUrlError error = ParseIPv6Address(Input.substr(1, Input.size() - 2), pieces);
        if (error == UE_None) Host = "[" + SerializeIPv6Address(pieces) + "]";
        return error;
    }
    if (Input.empty()) return UE_HostMissing;
    std::string domain;
    PercentDecode(Input, domain);
    // The idna library takes a C string: a NUL (written "%00") is refused here, as the
    // forbidden code point it is.
    if (domain.find('\0') != std::string::npos) return UE_DomainInvalidCodePoint;
    std::string ascii;
    TUrlError error = DomainToAscii(domain, ascii);
    if (error != UE_None) return error;
    // Tested on the ASCII form, after decoding and mapping, so a number written with escapes is
    // still read as an IPv4 address.
    if (EndsInANumber(ascii)) {
        uint32_t address = 0;
        error = ParseIPv4Address(ascii, address);
        if (error == UE_None) Host = SerializeIPv4Address(address);
        return error;
    }
    Host = std::move(ascii);
    return UE_None;
}

}  // namespace hopcheck
