// SPDX-License-Identifier: MIT
// The lookup in the table of Windows Sockets error numbers.
#include "platform/sockerrors.h"

#include <algorithm>
#include <iterator>

namespace hopcheck {

namespace {

// Equal neighbours fail as well as descending ones, so a number listed twice stops the build.
constexpr bool TableAscends() {
    for (size_t i = 1; i < std::size(SocketErrorTexts); ++i)
        if (SocketErrorTexts[i - 1].Code >= SocketErrorTexts[i].Code) return false;
    return true;
}
static_assert(TableAscends(), "the socket error table must ascend strictly by number");

}  // namespace

const char* SocketErrorText(int32_t Code) {
    const TSocketErrorText* end = std::end(SocketErrorTexts);
    // Finds the first row not below Code by binary search. 10005 lands on the row for 10009, so
    // equality is still tested; a number above the last row gives end, which must not be
    // dereferenced.
    const TSocketErrorText* row = std::lower_bound(
        std::begin(SocketErrorTexts), end, Code,
        [](const TSocketErrorText& Row, int32_t Value) { return Row.Code < Value; });
    return row != end && row->Code == Code ? row->Text : nullptr;
}

}  // namespace hopcheck
