// SPDX-License-Identifier: MIT
// Substring search in which "?" in the pattern stands for any one character.
#pragma once

#include <string>

namespace hopcheck {

// 1-based position of the first match of Pattern in Text ("?" in Pattern matches any byte,
// every other byte must match exactly); 0 when there is none or Pattern is empty.
int WildcardPos(const std::string& Pattern, const std::string& Text);

}  // namespace hopcheck
