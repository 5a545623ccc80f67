// Request options applied to every request of a chain: the User-Agent, header lines that
// replace, add or remove the client's own, and the protocol version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/linelist.h"

namespace hopcheck {

// One header option: "Name: value" replaces the client's line of that name (or adds one),
// "Name:" removes it.
struct THeaderEdit {
    std::string Name;
    std::string Value;
    bool Remove = false;
};

// Parses Text as a header option; false with Why set for a text without ":", a name that is
// empty or no token, or a control byte in the name or value (tab allowed in the value).
bool ParseHeaderEdit(const std::string& Text, THeaderEdit& Edit, std::string& Why);

// Applies Edits in order to a composed request head (line 0 the request line). With
// OtherHost a custom Authorization or Cookie is left out: the client's own line stays.
void ApplyHeaderEdits(TLineList& Head, const std::vector<THeaderEdit>& Edits, bool OtherHost);

// The request options of the command line.
struct TRequestOptions {
    std::optional<std::string> UserAgent;  // none: the routines' own
    std::vector<THeaderEdit> Headers;      // applied in order
    std::string Protocol = "1.0";          // the client's Protocol
};

}  // namespace hopcheck
