// SPDX-License-Identifier: MIT
// URLs read as the URL Standard's basic URL parser reads them, for the schemes http and https,
// and written back as its href.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/url_error.h"

namespace hopcheck {

// A URL record of the Standard for the http and https schemes.
struct TParsedUrl {
    std::string Scheme;  // "http" or "https"
    // Percent-encoded by the userinfo set; empty when absent.
    std::string Username;
    std::string Password;
    // The serialized host: an ASCII domain, dotted IPv4, or "[" IPv6 "]".
    std::string Host;
    // The port, -1 when none was written or it is the scheme's default.
    int32_t Port = -1;
    // The path's segments, each percent-encoded by the path set; "/a/b" is {"a", "b"}.
    std::vector<std::string> Path;
    bool HasQuery = false;
    std::string Query;
    bool HasFragment = false;
    std::string Fragment;

    // The Standard's href: scheme "://" [user [":" password] "@"] host [":" port] path
    // ["?" query] ["#" fragment].
    std::string Href() const;
    // The href without its fragment: the form URLs are compared in.
    std::string HrefWithoutFragment() const;
    // The path and the query: what a request names as its target.
    std::string Target() const;
    std::string SerializedPath() const;
    // The port, or the scheme's default (80, 443).
    int32_t EffectivePort() const;
};

// The default port of Scheme: 80 for http, 443 for https, -1 for any other.
int32_t DefaultPort(const std::string& Scheme);

// Input parsed by the basic URL parser against Base (nullptr for none) into Url. The text is
// read as bytes: leading and trailing C0 controls and spaces are cut, every tab, LF and CR
// removed, and each byte from 0x80 up is percent-encoded as it stands (a text in UTF-8 reads as
// the Standard reads its code points). UE_None when Url is an http or https URL;
// UE_OtherScheme, with Url.Scheme set, for a URL of another scheme (not read further); else the
// failure.
TUrlError ParseWebUrl(const std::string& Input, const TParsedUrl* Base, TParsedUrl& Url);

}  // namespace hopcheck
