// SPDX-License-Identifier: MIT
// A failed exchange as one value: the socket's error number and text and what the number
// leaves unsaid, and the one way it is written.
#pragma once

#include <cstdint>
#include <string>

namespace hopcheck {

class THTTPSend;

struct TFailure {
    int32_t Code = 0;    // the socket's LastErrorCode (0: no failure)
    std::string Text;    // the socket's LastErrorText
    std::string Reason;  // THTTPSend::FailureReason (a TLS library's reason, say), else empty
};

// The failure Client's last exchange left.
TFailure FailureOf(THTTPSend& Client);
// "Text (Reason)", or "Text" without a reason.
std::string FailureText(const TFailure& Failure);
// "error Code: Text (Reason)", the line the programs write for a failure.
std::string FailureLine(const TFailure& Failure);

}  // namespace hopcheck
