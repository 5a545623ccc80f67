// SPDX-License-Identifier: MIT
// How the window turns the bytes a command writes into the text its boxes show: decoding,
// the marks for the characters a box would break a line at, and whole lines and documents.
// Any thread may call these.
#pragma once

#include <cstddef>
#include <string>

#include <QString>

namespace hopcheck {

// Bytes as window text: UTF-8 when they are valid UTF-8, else one character per byte.
QString ToDisplayText(const std::string& Bytes);
// Replaces the characters at which a box would break a line of the text although the text
// does not: CR by U+240D, U+2028 and U+2029 by U+21B5.
void MarkLineBreaks(QString& Text);
// A written line as Memo1 shows it: CR LF splits it, the bytes become characters,
// MarkLineBreaks marks the rest.
QString DisplayLine(const std::string& Text);
// A document's bytes as Memo1 shows them: DocumentDisplayText, then MarkLineBreaks.
QString DisplayDocument(const char* Data, size_t Size);

}  // namespace hopcheck
