// SPDX-License-Identifier: MIT
// The line list: an ordered list of texts, also used as a name=value list.
#pragma once

#include <string>
#include <vector>

namespace hopcheck {

// Ordered texts with insertion anywhere (index 0 = front). Each line may carry a tag, a
// text that belongs to the line and moves with it (empty unless set).
class TLineList {
public:
    // The number of lines.
    int Count() const { return static_cast<int>(lines_.size()); }
    // The text of the line at Index; an Index out of range throws std::out_of_range, as in
    // every accessor below.
    const std::string& operator[](int Index) const { return lines_.at(static_cast<size_t>(Index)).text; }
    // The tag of the line at Index.
    const std::string& Tag(int Index) const { return lines_.at(static_cast<size_t>(Index)).tag; }
    // Replaces the text of the line at Index; its tag stays.
    void SetLine(int Index, const std::string& Text) { lines_.at(static_cast<size_t>(Index)).text = Text; }
    // Replaces the tag of the line at Index.
    void SetTag(int Index, const std::string& Tag) { lines_.at(static_cast<size_t>(Index)).tag = Tag; }

    // Appends a line.
    void Add(const std::string& Text, const std::string& Tag = std::string()) { lines_.push_back({Text, Tag}); }
    // Inserts before the line at Index (Count() appends).
    void Insert(int Index, const std::string& Text, const std::string& Tag = std::string());
    // Removes the line at Index.
    void Delete(int Index);
    // Removes every line.
    void Clear() { lines_.clear(); }
    // True when there is no line.
    bool Empty() const { return lines_.empty(); }

    // Every line followed by CR LF.
    std::string Text() const;
    // The lines joined with Separator between them.
    std::string Joined(const std::string& Separator) const;

    // Index of the first line whose part before "=" equals Name without regard to case; -1 if none.
    int IndexOfName(const std::string& Name) const;
    // A non-empty Value replaces that line with Name=Value or appends one; an empty Value
    // deletes it.
    void SetValue(const std::string& Name, const std::string& Value);

private:
    struct TLine {
        std::string text;
        std::string tag;
    };
    std::vector<TLine> lines_;
};

}  // namespace hopcheck
