// Resolving a URI reference (a redirect's Location) against the URL that received it.
#pragma once

#include <cstdint>
#include <string>

namespace hopcheck {

// Why a response's Location was not followed (LP_None: it was, or the response had none).
// LP_Scheme and LP_ControlBytes make it no usable location.
enum TLocationProblem : uint8_t {
    LP_None = 0,
    LP_Scheme = 1,           // the resolved target's scheme is neither http nor https
    LP_ControlBytes = 2,     // the value carries a control byte (0x00 to 0x1F, 0x7F)
    LP_NotFollowedCode = 3,  // the status is not one the command follows
    LP_Bound = 4,            // the redirect bound was reached
};

// The target URI of Reference resolved against Base by the strict algorithm of RFC 3986
// section 5.2 (dot segments removed, fragment taken from Reference). A Reference with a scheme
// of its own comes back unchanged. The Base is read as the HTTP client reads it: its scheme
// is the text before its first "://" (http without one), its authority what follows.
// Never fails: any bytes are accepted and passed through undecoded.
std::string ResolveReference(const std::string& Base, const std::string& Reference);

// The scheme of Reference (before its first ":", when that is a valid scheme); "" for none.
std::string ReferenceScheme(const std::string& Reference);

// LP_Scheme when the scheme of the resolved Target is neither http nor https (compared
// without regard to case), else LP_None.
TLocationProblem CheckRedirectTarget(const std::string& Target);

// Path with its "." and ".." segments removed (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(const std::string& Path);

}  // namespace hopcheck
