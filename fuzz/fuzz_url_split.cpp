// Fuzz target: URL splitting with reference resolution. The input is a base URL and, after
// the first LF, a reference. Differential check: a reference without a scheme or authority
// of its own keeps the base's authority, so splitting the resolved URL must give the host,
// port and credentials that splitting the base gave; and no request target may carry a
// fragment. The URL parser gives back every text it read, byte for byte, as either form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/core/urlresolve.h"
#include "util/textutil.h"
#include "util/url.h"

namespace {

void CheckTarget(const hopcheck::TUrlParts& Parts) {
    if (Parts.RequestUri.empty() || Parts.RequestUri[0] != '/') std::abort();
    if (Parts.RequestUri.find('#') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace hopcheck;
    if (Size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(Data), Size);
    const size_t cut = input.find('\n');
    const std::string base = input.substr(0, cut);
    const std::string reference = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    if (ParseUrl(base).Text() != base || ParseUrlReference(reference).Text() != reference) std::abort();

    const TUrlParts fetched = SplitUrl(base);
    CheckTarget(fetched);
    const std::string resolved = ResolveReference(base, reference);
    const TUrlParts next = SplitUrl(resolved);
    CheckTarget(next);
    (void)RemoveDotSegments(reference);
    (void)CheckRedirectTarget(resolved);

    const bool ownAuthority = !ReferenceScheme(reference).empty() || reference.compare(0, 2, "//") == 0;
    if (!ownAuthority) {
        if (next.Host != fetched.Host || next.Port != fetched.Port || next.User != fetched.User ||
            next.Password != fetched.Password)
            std::abort();
    }
    return 0;
}
