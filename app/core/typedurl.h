// The check of a URL the user typed, before any command works on it.
#pragma once

#include <string>

namespace hopcheck {

// Url becomes Typed with the spaces at both ends trimmed. False, with Problem naming why, when
// the rest holds a control byte (0x00 to 0x1F, 0x7F) or a space: such a URL is refused before
// anything is sent. Bytes from 0x80 up pass unchanged.
bool CheckTypedUrl(const std::string& Typed, std::string& Url, std::string& Problem);

}  // namespace hopcheck
