// SPDX-License-Identifier: MIT
// Request options applied to every request of a chain: the User-Agent, header lines that
// replace, add or remove the client's own, and the protocol version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/linelist.h"

namespace hopcheck {

// One header option: "Name: value" is sent as typed, in place of the client's own line of
// that name when it has one, else added (each use of a name is a line of its own); "Name;"
// sends "Name:" with an empty value; "Name:" removes every line of that name.
struct THeaderEdit {
    std::string Name;
    std::string Value;  // the value without the spaces around it
    bool Remove = false;
    // The line as sent; empty: Name, ": " and Value.
    std::string Line;
};

// Parses Text as a header option; false with Why set for a text with neither ":" nor a
// closing ";", a name that is empty or no token, or a control byte in the name or value (tab
// allowed in the value).
bool ParseHeaderEdit(const std::string& Text, THeaderEdit& Edit, std::string& Why);

// Applies Edits in order to a composed request head (line 0 the request line): a line the
// client composed is replaced by the first edit of its name, the other edits' lines go before
// the head's empty line, and a removal takes every line of its name, the client's and the
// edits' before it. With OtherHost a custom Authorization or Cookie is left out: the client's
// own line stays.
void ApplyHeaderEdits(TLineList& Head, const std::vector<THeaderEdit>& Edits, bool OtherHost);

// The request options of the command line.
struct TRequestOptions {
    std::string Method = "GET";            // every hop's method: GET, or HEAD for -I
    std::optional<std::string> UserAgent;  // none: the routines' own
    std::vector<THeaderEdit> Headers;      // applied in order
    std::string Protocol = "1.0";          // the client's Protocol
    bool Http2PriorKnowledge = false;      // the client's Http2PriorKnowledge
};

}  // namespace hopcheck
