// SPDX-License-Identifier: MIT
// A failed exchange as one value.
#include "app/core/failure.h"

#include "http/httpclient.h"

namespace hopcheck {

// Copies a client's socket error and failure reason into a TFailure, which the other functions
// turn into text.
TFailure FailureOf(THTTPSend& Client) {
    return {Client.Sock().LastErrorCode(), Client.Sock().LastErrorText(), Client.FailureReason()};
}

std::string FailureText(const TFailure& Failure) {
    return Failure.Reason.empty() ? Failure.Text : Failure.Text + " (" + Failure.Reason + ")";
}

std::string FailureLine(const TFailure& Failure) {
    // Code 5, Text "refused" and Reason "tls" give "error 5: refused (tls)".
    return "error " + std::to_string(Failure.Code) + ": " + FailureText(Failure);
}

}  // namespace hopcheck
