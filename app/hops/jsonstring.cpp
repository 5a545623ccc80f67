// SPDX-License-Identifier: MIT
// JSON strings written in pieces straight from the bytes, and the report's array of lines.
#include "app/hops/jsonstring.h"

#include <cstring>

#include "util/terminaltext.h"

namespace hopcheck {

namespace {
// Turns raw bytes into JSON strings and gathers a document's lines into the text of one array. A
// string is first checked as a whole for valid UTF-8, and the answer fixes how its high bytes are
// written. The array cuts a text at its line feeds and has each line checked on its own, so one
// malformed line does not change how the others are read. Its buffer stays an open array until it
// is taken, which closes it and starts a new one.
const char kHex[] = "0123456789abcdef";
}  // namespace

bool IsValidUtf8(const char* Data, size_t Size) {
    const auto* p = reinterpret_cast<const unsigned char*>(Data);
    for (size_t i = 0; i < Size;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t code = 0;
        const size_t length = Utf8SequenceLength(p + i, Size - i, code);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

void TJsonStringWriter::Write(const char* Data, size_t Size) {
    size_t plain = 0;  // the start of the bytes kept as they are, not yet appended
    for (size_t i = 0; i < Size; ++i) {
        const auto c = static_cast<unsigned char>(Data[i]);
        const bool escaped = c < 0x20 || c == '"' || c == '\\';
        // Bytes that need no change only lengthen the current run, which goes out in one append
        // when an escape interrupts it.
        if (!escaped && (c < 0x80 || !latin1_)) continue;
        out_.append(Data + plain, i - plain);
        plain = i + 1;
        if (c >= 0x80) {
            // Latin-1 0xE9 becomes 0xC3 0xA9: its top two bits go into the lead byte, the low six
            // into the second.
            out_ += static_cast<char>(0xC0 | (c >> 6));
            out_ += static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        out_ += '\\';
        switch (c) {
        case '"': out_ += '"'; break;
        case '\\': out_ += '\\'; break;
        case '\b': out_ += 'b'; break;
        case '\t': out_ += 't'; break;
        case '\n': out_ += 'n'; break;
        case '\f': out_ += 'f'; break;
        case '\r': out_ += 'r'; break;
        default:
            out_ += "u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 15];
        }
    }
    out_.append(Data + plain, Size - plain);
}

void AppendJsonString(std::string& Out, const char* Data, size_t Size) {
    Out += '"';
    TJsonStringWriter(Out, !IsValidUtf8(Data, Size)).Write(Data, Size);
    Out += '"';
}

void TJsonLinesArray::AddText(const char* Data, size_t Size) {
    // Room for the text and its quotes, separators and a few escapes, once: a large document
    // then never moves while its array grows.
    if (Size > 4096) text_.reserve(text_.size() + Size + Size / 8 + 64);
    size_t from = 0;
    for (;;) {
        const void* found = from < Size ? std::memchr(Data + from, '\n', Size - from) : nullptr;
        if (found == nullptr) break;
        const size_t lf = static_cast<size_t>(static_cast<const char*>(found) - Data);
        AddLine(Data + from, lf > from && Data[lf - 1] == '\r' ? lf - 1 - from : lf - from);
        from = lf + 1;
    }
    // The rest is a line even when empty: "a\n" gives "a" and "", and an empty text gives one "".
    AddLine(Data + from, Size - from);
}

void TJsonLinesArray::AddLine(const char* Data, size_t Size) {
    if (any_) text_ += ',';
    if (indent_ >= 0) {
        text_ += '\n';
        text_.append(static_cast<size_t>(2 * indent_), ' ');
    }
    any_ = true;
    AppendJsonString(text_, Data, Size);
}

std::string TJsonLinesArray::Take() {
    // Without lines the brackets stay together as "[]", whatever the indent.
    if (any_ && indent_ >= 0) {
        text_ += '\n';
        text_.append(static_cast<size_t>(indent_), ' ');
    }
    text_ += ']';
    std::string out;
    out.swap(text_);
    text_ = "[";
    any_ = false;
    return out;
}

}  // namespace hopcheck
