// Request options applied to every request of a chain.
#include "app/settings/requestoptions.h"

#include "app/core/redirect.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

bool IsTokenChar(unsigned char C) {
    if ((C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z')) return true;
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
    if (colon == std::string::npos) {
        Why = "no \":\" after the header name";
        return false;
    }
    Edit.Name = Text.substr(0, colon);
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
    const std::string rest = Text.substr(colon + 1);
    if (HasControlBytes(rest, true)) {
        Why = "control bytes in the header";
        return false;
    }
    Edit.Value = HeaderLineValue(Text);
    Edit.Remove = Edit.Value.empty();
    return true;
}

void ApplyHeaderEdits(TLineList& Head, const std::vector<THeaderEdit>& Edits, bool OtherHost) {
    for (const THeaderEdit& edit : Edits) {
        if (OtherHost && (SameTextAscii(edit.Name, "Authorization") || SameTextAscii(edit.Name, "Cookie"))) continue;
        int kept = -1;
        for (int i = 1; i < Head.Count();) {
            if (!SameTextAscii(LineName(Head[i]), edit.Name)) {
                ++i;
            } else if (edit.Remove || kept >= 0) {
                Head.Delete(i);
            } else {
                Head.SetLine(i, edit.Name + ": " + edit.Value);
                kept = i++;
            }
        }
        if (!edit.Remove && kept < 0) {
            // Before the empty line that ends a head, when there is one already.
            int at = Head.Count();
            while (at > 1 && Head[at - 1].empty()) --at;
            Head.Insert(at, edit.Name + ": " + edit.Value);
        }
    }
}

}  // namespace hopcheck
