// SPDX-License-Identifier: MIT
// A URL cut into its parts as written, put back together, and the forms the rest of the
// program shows and compares URLs in.
//
// The parse only splits: no part is decoded, checked or normalised, and any bytes are
// accepted. A validating parser (host checks, percent-encoding, port ranges) works on the
// parts this one answers, and Text() writes them back in the same order.
#pragma once

#include <string>

#include "util/textutil.h"

namespace hopcheck {

// A character a scheme may hold after its first letter: a letter, a digit, "+", "-" or ".".
inline bool IsSchemeChar(char C) { return IsAsciiAlnum(C) || C == '+' || C == '-' || C == '.'; }

// The authority of a URL: [user [":" password] "@"] host [":" port].
struct TUrlAuthority {
    // A user part ended by the authority's last "@"; it may be empty ("@host").
    bool HasUser = false;
    // The user part up to its first ":".
    std::string User;
    // The user part held a ":": "user:@host" has an empty password, "user@host" none.
    bool HasPassword = false;
    std::string Password;
    // As written, with the square brackets of an IPv6 literal: "[::1]".
    std::string Host;
    // A ":" ended the host; the port may be empty ("host:").
    bool HasPort = false;
    std::string Port;

    // Host without the brackets of an IPv6 literal: for a host that begins with "[", the text
    // after it up to its first "]" (to its end without one); any other host as it stands.
    std::string HostName() const;
    // True when Host begins with "[" and its first "]" is its last byte.
    bool HostIsBracketed() const;
    // The authority's text, byte for byte what SplitAuthority read.
    std::string Text() const;
};

// Text's authority parts: the user part ends at its last "@", the password follows the user
// part's first ":", and the port follows the host's last ":" (for a host that begins with "[",
// the last ":" after its first "]"; none when the bracket is not closed).
TUrlAuthority SplitAuthority(const std::string& Text);

// A URL or URI reference cut into its parts. The flags tell an absent part from an empty one.
struct TUrl {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), as written (letters keep their case).
    bool HasScheme = false;
    std::string Scheme;
    // An authority was read: after "//", or (ParseUrl on a text without a scheme) at the start.
    bool HasAuthority = false;
    // The authority stood at the start with no "//" before it; Text() then writes none.
    bool BareAuthority = false;
    TUrlAuthority Authority;
    // From the first "/" after the authority (or from the start of a reference without one) up
    // to "?" or "#"; empty when the text has none.
    std::string Path;
    // The text after "?", up to "#".
    bool HasQuery = false;
    std::string Query;
    // The text after the first "#".
    bool HasFragment = false;
    std::string Fragment;

    // The URL written from its parts: [scheme ":"] ["//"] authority path ["?" query]
    // ["#" fragment]. For the result of either parse, the text it was parsed from.
    std::string Text() const;
};

// Url read as "[scheme://][authority][path][?query][#fragment]": a scheme only when the text
// begins with one followed by "://" (without, the text starts with the authority, and the
// caller gives its own default scheme); the authority ends at the first "/", "?" or "#" and is
// split by SplitAuthority. Never fails.
TUrl ParseUrl(const std::string& Url);

// Reference read as an RFC 3986 URI reference: [scheme ":"] ["//" authority] path ["?" query]
// ["#" fragment]; the authority split as ParseUrl splits it. Never fails.
TUrl ParseUrlReference(const std::string& Reference);

// Url with its password (present, even empty) shown as "***"; every other byte as it stands.
// A URL without a password comes back unchanged.
std::string UrlWithPasswordMasked(const std::string& Url);

// Url in the form two URLs are compared in: the href of its parse by the URL Standard (scheme
// and host lower-cased, default port dropped, path and query percent-encoded), without the
// fragment. A text the parser refuses only loses its fragment.
std::string UrlComparableForm(const std::string& Url);

// Url with every "@" of its user and password written as "%40", so that a reader that ends
// the user part at the first "@" (SplitUrl) finds the host ParseUrl finds. Every other byte
// as it stands; a URL without such an "@" comes back unchanged.
std::string EncodeUserInfoAt(const std::string& Url);
// The parts of Url as the HTTP client reads the URL the fetch routines hand it (SplitUrl of
// EncodeUserInfoAt): the host and port the request is made to.
TUrlParts SplitRequestUrl(const std::string& Url);

// Text with each "%XX" (two hexadecimal digits) made the byte it names, into Out. A "%" not
// followed by two hexadecimal digits stays as it stands, and the answer is then false.
bool PercentDecode(const std::string& Text, std::string& Out);

}  // namespace hopcheck
