// SPDX-License-Identifier: MIT
// The line list.
#include "linelist.h"

#include <stdexcept>

#include "textutil.h"

namespace hopcheck {

// Edits and renders an ordered run of lines kept in one vector, so an insertion or deletion shifts
// the index of every later line. SetValue builds on the rest: it finds the name through
// IndexOfName, then deletes, replaces or appends. Insert and Delete check the index first, because
// iterator arithmetic on the vector checks nothing.
void TLineList::Insert(int Index, const std::string& Text, const std::string& Tag) {
    if (Index < 0 || Index > Count()) throw std::out_of_range("TLineList::Insert");
    lines_.insert(lines_.begin() + Index, TLine{Text, Tag});
}

void TLineList::Delete(int Index) {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("TLineList::Delete");
    lines_.erase(lines_.begin() + Index);
}

std::string TLineList::Text() const {
    std::string out;
    // The 2 is the CR LF of each line, so the appends below never regrow the buffer.
    size_t total = 0;
    for (const TLine& l : lines_) total += l.text.size() + 2;
    out.reserve(total);
    for (const TLine& l : lines_) {
        out += l.text;
        out += "\r\n";
    }
    return out;
}

std::string TLineList::Joined(const std::string& Separator) const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += Separator;
        out += lines_[i].text;
    }
    return out;
}

int TLineList::IndexOfName(const std::string& Name) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string& t = lines_[i].text;
        const size_t eq = t.find('=');
        // The first "=" ends the name, so "a=b=c" is found as "a".
        if (eq != std::string::npos && SameTextAscii(t.substr(0, eq), Name)) return static_cast<int>(i);
    }
    return -1;
}

void TLineList::SetValue(const std::string& Name, const std::string& Value) {
    const int i = IndexOfName(Name);
    if (Value.empty()) {
        if (i >= 0) Delete(i);
    } else if (i >= 0) {
        SetLine(i, Name + "=" + Value);
    } else {
        Add(Name + "=" + Value);
    }
}

}  // namespace hopcheck
