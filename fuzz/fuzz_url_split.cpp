// SPDX-License-Identifier: MIT
// Fuzz target: URL parsing with a base URL. The input is a base URL and, after the first LF,
// a reference. The splitter gives back every text it read, byte for byte. The Standard's
// parser is checked against itself: an href parses to the same href, a request target holds
// no byte a request line may not carry and no fragment, and a reference without a scheme,
// a slash, a backslash or a colon keeps the base's host and port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/core/urlresolve.h"
#include "util/url.h"
#include "util/url_parse.h"

namespace {

using namespace hopcheck;

// Url's href parses again to itself, and its target is fit for a request line.
void CheckParsed(const TParsedUrl& Url) {
    const std::string href = Url.Href();
    TParsedUrl again;
    if (ParseWebUrl(href, nullptr, again) != UE_None || again.Href() != href) std::abort();
    for (const char c : Url.Target()) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7f || b == '#') std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(Data), Size);
    const size_t cut = input.find('\n');
    const std::string base = input.substr(0, cut);
    const std::string reference = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    if (ParseUrl(base).Text() != base || ParseUrlReference(reference).Text() != reference) std::abort();

    TParsedUrl parsedBase;
    if (ParseWebUrl(base, nullptr, parsedBase) != UE_None) return 0;
    CheckParsed(parsedBase);
    TParsedUrl next;
    if (ParseWebUrl(reference, &parsedBase, next) != UE_None) return 0;
    CheckParsed(next);
    if (reference.find_first_of(":/\\") == std::string::npos &&
        (next.Host != parsedBase.Host || next.Port != parsedBase.Port))
        std::abort();
    const TResolvedLocation resolved = ResolveLocation(parsedBase.Href(), reference);
    if (resolved.Problem == LP_None && resolved.Target != next.Href()) std::abort();
    return 0;
}
