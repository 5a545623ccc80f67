// SPDX-License-Identifier: MIT
// JSON strings written in pieces straight from the bytes, as the JSON library writes the
// text JsonText makes of them, without a copy of the text first; and the report's array of
// lines written that way from a document as it is handed over.
#pragma once

#include <cstddef>
#include <string>

namespace hopcheck {

// True when the Size bytes at Data are well-formed UTF-8.
bool IsValidUtf8(const char* Data, size_t Size);

// Writes the inside of one JSON string (no quotes) to the end of Out, from pieces of its
// bytes in order: '"', '\' and the control bytes below 0x20 escaped (\b \t \n \f \r, else
// \u00xx), every other byte kept when the whole text is valid UTF-8, or, when Latin1 (the text
// is not), each byte from 0x80 up read as Latin-1 and written as UTF-8. Pieces may be cut
// anywhere.
class TJsonStringWriter {
public:
    TJsonStringWriter(std::string& Out, bool Latin1) : out_(Out), latin1_(Latin1) {}
    void Write(const char* Data, size_t Size);

private:
    std::string& out_;
    bool latin1_;
};

// Appends the JSON string of the Size bytes at Data, quotes included, as the JSON library
// dumps JsonText of them.
void AppendJsonString(std::string& Out, const char* Data, size_t Size);

// The report's lines as a JSON array, written as they come at depth 1 of a document dumped
// with Indent spaces per level (on one line when Indent is negative). Each text handed over
// is one or more lines: its LFs end them, a CR right before an LF is dropped, and its end
// ends the last one, as the text output writes it with one LF after.
class TJsonLinesArray {
public:
    explicit TJsonLinesArray(int Indent) : indent_(Indent) { text_ = "["; }
    void AddText(const char* Data, size_t Size);
    void AddText(const std::string& Text) { AddText(Text.data(), Text.size()); }
    // One line as it stands.
    void AddLine(const char* Data, size_t Size);
    // The array's text, closed; the array is empty again afterwards.
    std::string Take();

private:
    int indent_;
    bool any_ = false;
    std::string text_;
};

}  // namespace hopcheck
