// SPDX-License-Identifier: MIT
// Byte encodings: Base64 as in RFC 4648.
#pragma once

#include <string>

namespace hopcheck {

// Standard alphabet, "=" filling the last group, no line breaks.
std::string EncodeBase64Text(const std::string& Text);

}  // namespace hopcheck
