// SPDX-License-Identifier: MIT
// Helpers for the hop tests: a hop record made from a URL and the redirect target it names.
#pragma once

#include <optional>
#include <string>

#include "app/hops/hoprecord.h"

namespace hopcheck::test {

// A record of a request for Url whose answer redirected to Target (none: no redirect).
inline THopRecord Hop(const std::string& Url, const std::optional<std::string>& Target) {
    THopRecord hop;
    hop.Url = Url;
    hop.Redirect.Location = Target;
    hop.Redirect.Target = Target;
    return hop;
}

}  // namespace hopcheck::test
