// SPDX-License-Identifier: MIT
// Where a redirect's Location leads: its text parsed against the URL that received it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hopcheck {

// Why a response's Location was not followed (LP_None: it was, or the response had none).
// LP_Scheme, LP_ControlBytes and LP_InvalidUrl make it no usable location.
enum TLocationProblem : uint8_t {
    LP_None = 0,
    LP_Scheme = 1,           // the target's scheme is neither http nor https
    LP_ControlBytes = 2,     // the value carries a NUL byte
    LP_NotFollowedCode = 3,  // the status is not one the command follows
    LP_Bound = 4,            // the redirect bound was reached
    LP_InvalidUrl = 5,       // the URL parser found no URL in it
};

// What a Location resolves to.
struct TResolvedLocation {
    TLocationProblem Problem = LP_None;
    // The href of the URL it names (LP_None); for another scheme the Location as it stands;
    // none when it holds no URL.
    std::optional<std::string> Target;
};

// Location parsed by the URL Standard's parser against Base, the URL that received it (an
// href; a Base the parser cannot read leaves Location to stand alone).
TResolvedLocation ResolveLocation(const std::string& Base, const std::string& Location);

}  // namespace hopcheck
