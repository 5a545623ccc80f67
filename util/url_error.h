// SPDX-License-Identifier: MIT
// Why the URL parser found no URL: the failures the URL Standard names.
#pragma once

#include <cstdint>

namespace hopcheck {

enum TUrlError : uint8_t {
    UE_None = 0,
    // Not a failure of the Standard's: the text names a scheme other than http and https,
    // which this parser reads no further.
    UE_OtherScheme,
    UE_MissingScheme,           // no scheme, and no base URL to read the text against
    UE_HostMissing,             // an empty host
    UE_PortInvalid,             // a port that is not digits
    UE_PortOutOfRange,          // a port above 65535
    UE_DomainToAscii,           // IDNA refused the domain
    UE_DomainInvalidCodePoint,  // a byte no domain may hold
    UE_IPv4TooManyParts,
    UE_IPv4NonNumericPart,
    UE_IPv4OutOfRangePart,
    UE_IPv6Unclosed,
    UE_IPv6InvalidCompression,
    UE_IPv6TooManyPieces,
    UE_IPv6MultipleCompression,
    UE_IPv6InvalidCodePoint,
    UE_IPv6TooFewPieces,
    UE_IPv4InIPv6TooManyPieces,
    UE_IPv4InIPv6InvalidCodePoint,
    UE_IPv4InIPv6OutOfRangePart,
    UE_IPv4InIPv6TooFewParts,
};

// The Standard's name for Error ("host-missing", "IPv4-non-numeric-part" …); "" for UE_None.
const char* UrlErrorName(TUrlError Error);

}  // namespace hopcheck
