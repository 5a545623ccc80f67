// SPDX-License-Identifier: MIT
// The whole content of a memory stream as a text.
#pragma once

#include <string>

namespace hopcheck {

class TMemoryStream;

// Every byte of Stream, read from position 0 in one read; the position is left at the end.
// An empty stream gives an empty text.
std::string StreamToText(TMemoryStream& Stream);

}  // namespace hopcheck
