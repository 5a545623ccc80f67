// SPDX-License-Identifier: MIT
// The redirect decision.
#include "app/core/redirect.h"

#include "util/linelist.h"
#include "util/textutil.h"

namespace hopcheck {

// Turns one response into a redirect decision and names the reason when a Location is not
// followed. DecideRedirect finds the header through FindLocationLine, trims it with
// HeaderLineValue and resolves it against the request's URL, then checks status, resolution and
// bound in that order. The first check that fails sets Error.
const char* LocationProblemName(TLocationProblem Problem) {
    switch (Problem) {
        case LP_Scheme:
            return "scheme";
        case LP_ControlBytes:
            return "control-bytes";
        case LP_NotFollowedCode:
            return "not-followed-code";
        case LP_Bound:
            return "bound";
        case LP_InvalidUrl:
            return "invalid-url";
        case LP_None:
            break;
    }
    return "";
}

bool IsFollowedRedirect(int32_t Code, bool All) {
    return Code == 301 || Code == 302 || Code == 307 || (All && (Code == 303 || Code == 308));
}

TRedirectDecision DecideRedirect(const std::string& Url, int32_t Code, const TLineList& Headers, int Redirects,
                                 const TRedirectRules& Rules) {
    TRedirectDecision decision;
    const int index = FindLocationLine(Headers);
    TResolvedLocation resolved;
    if (index >= 0) {
        // Filled in before the status is checked, so a 200 with a Location still reports the value
        // and any target.
        decision.Location = HeaderLineValue(Headers[index]);
        resolved = ResolveLocation(Url, *decision.Location);
        decision.Target = resolved.Target;
    }
    if (!IsFollowedRedirect(Code, Rules.AllRedirects)) {
        if (decision.Location)
            decision.Error = LP_NotFollowedCode;
        return decision;
    }
    if (!decision.Location)
        return decision;
    decision.Error = resolved.Problem;
    // Redirects counts those already followed: with MaxRedirects 20, 19 passes and 20 gives
    // LP_Bound. A resolution problem keeps precedence.
    if (decision.Error == LP_None && Redirects >= Rules.MaxRedirects)
        decision.Error = LP_Bound;
    return decision;
}

std::string HeaderLineValue(const std::string& Line) {
    const size_t colon = Line.find(':');
    if (colon == std::string::npos)
        return std::string();
    const size_t first = Line.find_first_not_of(" \t", colon + 1);
    if (first == std::string::npos)
        return std::string();
    // This search cannot fail, since first found a character. "Location: /a " has first 10 and
    // last 11, giving "/a".
    const size_t last = Line.find_last_not_of(" \t");
    return Line.substr(first, last - first + 1);
}

int FindLocationLine(const TLineList& Headers) {
    for (int i = 1; i < Headers.Count(); ++i) {
        const std::string& line = Headers[i];
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // An empty Location is passed over, so a later one with a value is used.
        if (SameTextAscii(line.substr(0, colon), "Location") && !HeaderLineValue(line).empty())
            return i;
    }
    return -1;
}

}  // namespace hopcheck
