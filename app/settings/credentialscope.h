// SPDX-License-Identifier: MIT
// Where the user's own credentials and Host line go along a redirect chain: credentials only
// to the typed URL's origin, a custom Host only to the typed URL's host.
#pragma once

#include <string>
#include <vector>

#include "app/settings/requestoptions.h"

namespace hopcheck {

// True when both URLs parse and have the same scheme, host and port (a default port and
// the same port written out are equal); false otherwise.
bool SameOrigin(const std::string& UrlA, const std::string& UrlB);

// True when a request for Url, in a chain typed as TypedUrl, may carry the credentials the
// user gave (a custom Authorization or Cookie, and any credential an option adds): only
// while scheme, host and port are those of the typed URL.
bool CredentialsGoTo(const std::string& Url, const std::string& TypedUrl);

// Edits without a custom Host line unless Url's host is TypedUrl's (compared as parsed).
std::vector<THeaderEdit> HostEditsForTypedHost(const std::vector<THeaderEdit>& Edits, const std::string& Url,
                                               const std::string& TypedUrl);

}  // namespace hopcheck
