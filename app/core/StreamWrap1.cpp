// SPDX-License-Identifier: MIT
// The whole content of a memory stream as a text.
#include "app/core/StreamWrap1.h"

#include "util/stream.h"

namespace hopcheck {

std::string StreamToText(TMemoryStream& Stream) {
    std::string result(static_cast<size_t>(Stream.Size()), '\0');
    Stream.SetPosition(0);
    if (!result.empty()) {
        const size_t got = Stream.Read(&result[0], result.size());
        result.resize(got);
    }
    return result;
}

}  // namespace hopcheck
