// Resolving a URI reference (a redirect's Location) against the URL that received it.
#pragma once

#include <string>

namespace hopcheck {

// The target URI of Reference resolved against Base by the strict algorithm of RFC 3986
// section 5.2 (dot segments removed, fragment taken from Reference). A Reference with a scheme
// of its own comes back unchanged. A Base without "://" is read as an http URL, as the HTTP
// client reads it. Never fails: any bytes are accepted and passed through undecoded.
std::string ResolveReference(const std::string& Base, const std::string& Reference);

// Path with its "." and ".." segments removed (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(const std::string& Path);

}  // namespace hopcheck
