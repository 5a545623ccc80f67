// SPDX-License-Identifier: MIT
// The redirect decision: which statuses are followed, and what a response's Location leaves
// the chain to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/urlresolve.h"

namespace hopcheck {

class TLineList;

// What a fetch routine decided about the Location of one response.
struct TRedirectDecision {
    std::optional<std::string> Location;  // the raw header value, when the response had one
    std::optional<std::string> Target;    // the URL it resolves to
    TLocationProblem Error = LP_None;
    // The Location was followed: the next hop requests Target.
    bool Followed() const { return Target.has_value() && Error == LP_None; }
};

// "scheme", "control-bytes", "not-followed-code", "bound"; "" for LP_None.
const char* LocationProblemName(TLocationProblem Problem);

// True for the statuses a chain follows: 301, 302 and 307, and with All 303 and 308 too.
bool IsFollowedRedirect(int32_t Code, bool All);

// What a response (its status Code and head Headers, received for Url) leaves to do once
// Redirects redirects were followed, of at most MaxRedirects. Decision tells the Location,
// the URL it resolves to and why it was not followed; Decision.Followed() when the chain goes
// on to Decision.Target.
struct TRedirectRules {
    int MaxRedirects = 20;
    bool AllRedirects = false;
};
TRedirectDecision DecideRedirect(const std::string& Url, int32_t Code, const TLineList& Headers, int Redirects,
                                 const TRedirectRules& Rules);

// Index of the first header line after the status line (index 0) whose name equals
// "Location" without regard to case and whose value is not empty; -1 when there is none.
int FindLocationLine(const TLineList& Headers);
// The value of a header line: the text after its first ":", spaces and tabs trimmed.
std::string HeaderLineValue(const std::string& Line);

}  // namespace hopcheck
