// SPDX-License-Identifier: MIT
// The check of a URL the user typed, before any command works on it.
#include "app/core/typedurl.h"

#include <cstdio>

#include "util/textutil.h"
#include "util/url.h"
#include "util/url_parse.h"

namespace hopcheck {

namespace {

// Why Text, as trimmed, is refused before it is parsed; "" when it is not.
std::string PasteProblem(const std::string& Text) {
    if (Text.empty()) return "the URL is empty";
    for (size_t i = 0; i < Text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(Text[i]);
        // Positions count from 1, in the URL as trimmed.
        if (b < 0x20 || b == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", b);
            return "the URL holds the control byte " + std::string(code) + " at position " + std::to_string(i + 1);
        }
        if (b == ' ') return "the URL holds a space at position " + std::to_string(i + 1);
    }
    return std::string();
}

// The sentence for a URL the parser refused; Written is the URL as parsed (with its scheme).
std::string ParseProblem(TUrlError Error, const TParsedUrl& Parsed, const std::string& Written) {
    const TUrlAuthority authority = ParseUrl(Written).Authority;
    switch (Error) {
        case UE_OtherScheme:
            return "the URL's scheme " + Parsed.Scheme + " is not http or https";
        case UE_HostMissing:
            return "the URL has no host";
        case UE_PortOutOfRange:
            return "port number " + authority.Port + " of the URL is outside 0 to 65535";
        case UE_PortInvalid:
            return "the URL's port " + authority.Port + " is not a number";
        case UE_MissingScheme:
            return "the URL has no scheme";
        default:
            return "the URL's host " + authority.Host + " is not valid (" + UrlErrorName(Error) + ")";
    }
}

// True when Text begins with a scheme and "://", or with "http:" or "https:" (in any case):
// any other text is read after "http://", so that "host:8080/p" names a host and a port.
bool HasOwnScheme(const std::string& Text) {
    if (ParseUrl(Text).HasScheme) return true;
    return StartsWithNoCase(Text, "http:") || StartsWithNoCase(Text, "https:");
}

}  // namespace

bool CheckTypedUrl(const std::string& Typed, std::string& Url, std::string& Problem) {
    Url.clear();
    const std::string trimmed = TrimSpaces(Typed);
    Problem = PasteProblem(trimmed);
    if (!Problem.empty()) return false;
    const std::string written = HasOwnScheme(trimmed) ? trimmed : "http://" + trimmed;
    TParsedUrl parsed;
    const TUrlError error = ParseWebUrl(written, nullptr, parsed);
    if (error != UE_None) {
        Problem = ParseProblem(error, parsed, written);
        return false;
    }
    Url = parsed.Href();
    return true;
}

}  // namespace hopcheck
