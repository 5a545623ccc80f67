// SPDX-License-Identifier: MIT
// The URL Standard's percent-encode sets, and percent-encoding a text by one of them.
#pragma once

#include <cstdint>
#include <string>

namespace hopcheck {

// Each set holds the C0 controls (0x00 to 0x1F) and every byte above 0x7E; the sets differ
// in the printable bytes they add. A byte from 0x80 up stands for itself: a text in UTF-8 is
// encoded as the Standard encodes the code points it spells.
enum TPercentEncodeSet : uint8_t {
    PE_C0Control = 0,   // nothing more
    PE_Fragment = 1,    // space " < > `
    PE_Query = 2,       // space " # < >
    PE_SpecialQuery = 3,// the query set and '
    PE_Path = 4,        // the query set and ? ^ ` { }
    PE_Userinfo = 5,    // the path set and / : ; = @ [ \ ] |
    PE_RequestTarget = 6,  // space: not one of the Standard's, the bytes no request line may carry
};

// True when Byte is in Set.
bool InPercentEncodeSet(unsigned char Byte, TPercentEncodeSet Set);

// Appends Byte to Out, as "%XX" (upper-case hexadecimal) when it is in Set.
void AppendPercentEncoded(std::string& Out, unsigned char Byte, TPercentEncodeSet Set);

// Text with every byte in Set written as "%XX".
std::string PercentEncode(const std::string& Text, TPercentEncodeSet Set);

}  // namespace hopcheck
