// The check of a URL the user typed, before any command works on it.
#include "app/core/typedurl.h"

#include <cstdio>

#include "util/textutil.h"

namespace hopcheck {

bool CheckTypedUrl(const std::string& Typed, std::string& Url, std::string& Problem) {
    Url = TrimSpaces(Typed);
    Problem.clear();
    for (size_t i = 0; i < Url.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(Url[i]);
        // Positions count from 1, in the URL as trimmed.
        if (b < 0x20 || b == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", b);
            Problem = "the URL holds the control byte " + std::string(code) + " at position " + std::to_string(i + 1);
        } else if (b == ' ') {
            Problem = "the URL holds a space at position " + std::to_string(i + 1);
        }
        if (!Problem.empty()) return false;
    }
    return true;
}

}  // namespace hopcheck
