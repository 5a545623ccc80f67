// How the window shows what a command writes: the line sink of Memo1, and a document's bytes
// as window text, converted over whole spans.
#pragma once

#include <cstddef>

#include <QString>

#include "app/Unit1_commands.h"

namespace hopcheck {

class TForm1;

// A document's bytes as Memo1 shows them: the text its normalised line gives through
// EchoToMemo (every CR LF made LF; UTF-8 when the result is valid UTF-8, else one character
// per byte), built span by span without a converted copy of the bytes.
QString DocumentDisplayText(const char* Data, size_t Size);

// The sink that writes a command's lines into Form's Memo1: lines through EchoToMemo, a
// document through DocumentDisplayText (both with TForm1::MarkLineBreaks).
TLineSink MemoSink(TForm1& Form);

}  // namespace hopcheck
