// SPDX-License-Identifier: MIT
// Substring search in which "?" in the pattern stands for any one character.
#include "app/core/strutils.h"

namespace hopcheck {

int WildcardPos(const std::string& Pattern, const std::string& Text) {
    if (Pattern.find('?') == std::string::npos) {
        if (Pattern.empty())
            return 0;
        const size_t at = Text.find(Pattern);
        return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
    }
    if (Text.size() < Pattern.size())
        return 0;
    const size_t last = Text.size() - Pattern.size();
    for (size_t p = 0; p <= last; ++p) {
        size_t i = 0;
        while (i < Pattern.size() && (Pattern[i] == '?' || Pattern[i] == Text[p + i]))
            ++i;
        if (i == Pattern.size())
            return static_cast<int>(p) + 1;
    }
    return 0;
}

}  // namespace hopcheck
