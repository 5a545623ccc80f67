// SPDX-License-Identifier: MIT
// Line-end conversion over whole spans: the pieces of a text that stay when every CR standing
// right before an LF is dropped, found with memchr and handed on without copying.
#pragma once

#include <cstddef>
#include <cstring>

namespace hopcheck {

// Calls Emit(Data, Count) for each span of Text (Size bytes) that stays when every CR LF is
// made LF, in order; their concatenation is the converted text. Spans are never empty, and
// each but the last ends right before a dropped CR.
template <typename TEmit>
void ForEachCrLfToLfSpan(const char* Text, size_t Size, TEmit&& Emit) {
    size_t start = 0;
    size_t from = 0;
    while (from < Size) {
        const void* found = std::memchr(Text + from, '\n', Size - from);
        if (found == nullptr) break;
        const size_t lf = static_cast<size_t>(static_cast<const char*>(found) - Text);
        if (lf > start && Text[lf - 1] == '\r') {
            if (lf - 1 > start) Emit(Text + start, lf - 1 - start);
            start = lf;  // the LF opens the next span
        }
        from = lf + 1;
    }
    if (Size > start) Emit(Text + start, Size - start);
}

}  // namespace hopcheck
