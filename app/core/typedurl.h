// SPDX-License-Identifier: MIT
// The check of a URL the user typed, before any command works on it.
#pragma once

#include <string>

namespace hopcheck {

// Typed read as the URL a command fetches: the spaces at both ends trimmed, "http://" put in
// front of a text that begins neither with a scheme and "://" nor with "http:" or "https:",
// and the rest parsed by the URL
// Standard's parser; Url becomes its href. False, with Problem naming why (and Url empty),
// for an empty text, a control byte (0x00 to 0x1F, 0x7F) or a space inside it (refused as
// typed, before any parse), a scheme other than http and https, an empty host, a port that
// is no number from 0 to 65535, and anything else the parser refuses.
bool CheckTypedUrl(const std::string& Typed, std::string& Url, std::string& Problem);

}  // namespace hopcheck
