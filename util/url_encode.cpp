// SPDX-License-Identifier: MIT
// The URL Standard's percent-encode sets, and percent-encoding a text by one of them.
#include "util/url_encode.h"

#include <array>

namespace hopcheck {

namespace {

// One row per set, built once: bit Set of Table[Byte] is set when Byte is in that set.
struct TSetTable {
    std::array<uint8_t, 256> Bits{};

    TSetTable() {
        for (int b = 0; b < 256; ++b) {
            if (b < 0x20 || b > 0x7e) Bits[b] = 0x7f;  // in every set
        }
        Add(PE_Fragment, " \"<>`");
        for (TPercentEncodeSet s : {PE_Query, PE_SpecialQuery, PE_Path, PE_Userinfo}) Add(s, " \"#<>");
        Add(PE_SpecialQuery, "'");
        for (TPercentEncodeSet s : {PE_Path, PE_Userinfo}) Add(s, "?^`{}");
        Add(PE_Userinfo, "/:;=@[\\]|");
        Add(PE_RequestTarget, " ");
    }

    void Add(TPercentEncodeSet Set, const char* Bytes) {
        for (const char* p = Bytes; *p; ++p) Bits[static_cast<unsigned char>(*p)] |= static_cast<uint8_t>(1u << Set);
    }
};

const TSetTable& Sets() {
    static const TSetTable table;
    return table;
}

}  // namespace

bool InPercentEncodeSet(unsigned char Byte, TPercentEncodeSet Set) { return (Sets().Bits[Byte] >> Set) & 1u; }

void AppendPercentEncoded(std::string& Out, unsigned char Byte, TPercentEncodeSet Set) {
    if (!InPercentEncodeSet(Byte, Set)) {
        Out += static_cast<char>(Byte);
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    Out += '%';
    Out += kHex[Byte >> 4];
    Out += kHex[Byte & 0x0f];
}

std::string PercentEncode(const std::string& Text, TPercentEncodeSet Set) {
    std::string out;
    out.reserve(Text.size());
    for (const char c : Text) AppendPercentEncoded(out, static_cast<unsigned char>(c), Set);
    return out;
}

}  // namespace hopcheck
