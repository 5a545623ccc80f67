// SPDX-License-Identifier: MIT
// How the window shows a document's bytes: as window text, converted over whole spans.
#pragma once

#include <cstddef>

#include <QString>

namespace hopcheck {

// A document's bytes as Memo1 shows them: the text its normalised line gives through
// EchoToMemo (every CR LF made LF; UTF-8 when the result is valid UTF-8, else one character
// per byte), built span by span without a converted copy of the bytes.
QString DocumentDisplayText(const char* Data, size_t Size);

}  // namespace hopcheck
