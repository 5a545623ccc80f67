// SPDX-License-Identifier: MIT
// Where a redirect's Location leads: its text parsed against the URL that received it.
#include "app/core/urlresolve.h"

#include "util/url_parse.h"

namespace hopcheck {

TResolvedLocation ResolveLocation(const std::string& Base, const std::string& Location) {
    TResolvedLocation resolved;
    // A NUL would end the text wherever a C string carries it on.
    if (Location.find('\0') != std::string::npos) {
        resolved.Problem = LP_ControlBytes;
        return resolved;
    }
    TParsedUrl base;
    const bool haveBase = ParseWebUrl(Base, nullptr, base) == UE_None;
    TParsedUrl target;
    switch (ParseWebUrl(Location, haveBase ? &base : nullptr, target)) {
        case UE_None:
            resolved.Target = target.Href();
            break;
        case UE_OtherScheme:
            resolved.Problem = LP_Scheme;
            resolved.Target = Location;
            break;
        default:
            resolved.Problem = LP_InvalidUrl;
            break;
    }
    return resolved;
}

}  // namespace hopcheck
