// SPDX-License-Identifier: MIT
// How the window turns the bytes a command writes into the text its boxes show: decoding one
// UTF-8 sequence at a time, control bytes and bytes that are no UTF-8 drawn as the trace draws
// them (\x0d, \x1b, \xff), the marks for the characters a box would break a line at, whole
// lines and documents, and URL passwords masked in any text. Any thread may call these.
#pragma once

#include <cstddef>
#include <string>

#include <QString>

namespace hopcheck {

// Bytes as one line of window text: each valid UTF-8 sequence as its character, every other
// byte, each control byte but tab (LF and CR too), DEL and the C1 controls as \xNN
// (EscapeForTerminal), U+2028 and U+2029 as U+21B5 (MarkLineBreaks).
QString ToDisplayText(const std::string& Bytes);
// Replaces the characters at which a box would break a line of the text although the text
// does not: U+2028 and U+2029 by U+21B5.
void MarkLineBreaks(QString& Text);
// A written line as Memo1 shows it: CR LF and LF split it into lines of the box (LF in the
// result), each shown by ToDisplayText.
QString DisplayLine(const std::string& Text);
// A document's bytes as Memo1 shows them: as DisplayLine would show them in one text, built
// span by span without a converted copy of the bytes.
QString DisplayDocument(const char* Data, size_t Size);
// Text with the password of each URL in it ("scheme://user:password@host") shown as "***",
// wherever the URL stands (a Location line, a request line, a title).
std::string MaskUrlPasswords(const std::string& Text);

}  // namespace hopcheck
