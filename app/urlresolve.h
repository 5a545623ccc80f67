// Resolving a URI reference (a redirect's Location) against the URL that received it.
#pragma once

#include <cstdint>
#include <string>

namespace hopcheck {

// Why a redirect target is no usable location (LP_None: it is one).
enum TLocationProblem : uint8_t {
    LP_None = 0,
    LP_Scheme = 1,  // its scheme is neither http nor https
    LP_ControlBytes = 2,  // it holds a control byte (0x00 to 0x1F, 0x7F)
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
