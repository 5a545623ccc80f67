// SPDX-License-Identifier: MIT
// The URL Standard's host parser for the http and https schemes: IPv6 literals, IPv4 in its
// decimal, octal, hexadecimal and short forms, and domains made ASCII by IDNA.
#pragma once

#include <cstdint>
#include <string>

#include "util/url_error.h"

namespace hopcheck {

// Input (the host's text as written in the URL, percent-encoded or not) parsed as the host of
// a special URL; Host becomes its serialization: "[v6]" in the compressed form, dotted IPv4,
// or the ASCII domain (lower case, punycode for other labels). UE_None on success, else the
// failure, with Host left empty.
TUrlError ParseUrlHost(const std::string& Input, std::string& Host);

// The IPv6 address written in Input (without brackets) as eight 16-bit pieces.
TUrlError ParseIPv6Address(const std::string& Input, uint16_t (&Pieces)[8]);
// Pieces in the Standard's form: lower-case hexadecimal, the first longest run of two or more
// zero pieces written "::". Without brackets.
std::string SerializeIPv6Address(const uint16_t (&Pieces)[8]);

// True when Domain's last label (a trailing empty one aside) is a number, which makes the
// whole host an IPv4 address for the IPv4 parser.
bool EndsInANumber(const std::string& Domain);
// Domain read as an IPv4 address (one to four parts, each decimal, "0x" hexadecimal or
// "0" octal; the last one fills the bytes the others leave).
TUrlError ParseIPv4Address(const std::string& Domain, uint32_t& Address);
std::string SerializeIPv4Address(uint32_t Address);

// Domain (UTF-8, percent-decoded) made ASCII: lower-cased as it stands when it is all ASCII
// with no "xn--" label, else by UTS #46 (nontransitional) through the IDNA library.
TUrlError DomainToAscii(const std::string& Domain, std::string& Ascii);

}  // namespace hopcheck
