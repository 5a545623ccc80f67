// SPDX-License-Identifier: MIT
// Request options applied to every request of a chain.
#include "app/settings/requestoptions.h"

#include "app/core/redirect.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

bool IsTokenChar(unsigned char C) {
    if (IsAsciiAlnum(static_cast<char>(C))) return true;
    for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p)
        if (*p == static_cast<char>(C)) return true;
    return false;
}

// The name of a head line (the text before its first ":"), or "" when it has none.
std::string LineName(const std::string& Line) {
    const size_t colon = Line.find(':');
    return colon == std::string::npos ? std::string() : Line.substr(0, colon);
}

}  // namespace

bool ParseHeaderEdit(const std::string& Text, THeaderEdit& Edit, std::string& Why) {
    const size_t colon = Text.find(':');
    // "Name;" (nothing but blanks after the ";"): the line "Name:" with an empty value.
    const size_t semicolon = Text.find(';');
    const bool emptyValue = colon == std::string::npos && semicolon != std::string::npos &&
                            Text.find_first_not_of(" \t", semicolon + 1) == std::string::npos;
    if (colon == std::string::npos && !emptyValue) {
        Why = "no \":\" after the header name";
        return false;
    }
    Edit.Name = Text.substr(0, emptyValue ? semicolon : colon);
    if (Edit.Name.empty()) {
        Why = "an empty header name";
        return false;
    }
    for (const char ch : Edit.Name) {
        if (!IsTokenChar(static_cast<unsigned char>(ch))) {
            Why = HasControlBytes(Edit.Name) ? "control bytes in the header" : "a header name that is no token";
            return false;
        }
    }
    if (emptyValue) {
        Edit.Value.clear();
        Edit.Remove = false;
        Edit.Line = Edit.Name + ":";
        return true;
    }
    const std::string rest = Text.substr(colon + 1);
    if (HasControlBytes(rest, true)) {
        Why = "control bytes in the header";
        return false;
    }
    Edit.Value = HeaderLineValue(Text);
    Edit.Remove = Edit.Value.empty();
    Edit.Line = Edit.Remove ? std::string() : Text;
    return true;
}

void ApplyHeaderEdits(TLineList& Head, const std::vector<THeaderEdit>& Edits, bool OtherHost) {
    // Which lines of Head an edit put there (line 0, the request line, is never edited).
    std::vector<bool> edited(static_cast<size_t>(Head.Count()), false);
    const auto drop = [&Head, &edited](int I) {
        Head.Delete(I);
        edited.erase(edited.begin() + I);
    };
    for (const THeaderEdit& edit : Edits) {
        if (OtherHost && (SameTextAscii(edit.Name, "Authorization") || SameTextAscii(edit.Name, "Cookie"))) continue;
        const std::string line = edit.Line.empty() ? edit.Name + ": " + edit.Value : edit.Line;
        int replaced = -1;
        for (int i = 1; i < Head.Count();) {
            if (!SameTextAscii(LineName(Head[i]), edit.Name)) {
                ++i;
            } else if (edit.Remove) {
                drop(i);
            } else if (edited[static_cast<size_t>(i)]) {
                ++i;  // an earlier edit's line of this name stays beside this one
            } else if (replaced >= 0) {
                drop(i);  // a second line of the client's own
            } else {
                Head.SetLine(i, line);
                edited[static_cast<size_t>(i)] = true;
                replaced = i++;
            }
        }
        if (!edit.Remove && replaced < 0) {
            // Before the empty line that ends a head, when there is one already.
            int at = Head.Count();
            while (at > 1 && Head[at - 1].empty()) --at;
            Head.Insert(at, line);
            edited.insert(edited.begin() + at, true);
        }
    }
}

}  // namespace hopcheck
