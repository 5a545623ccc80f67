// SPDX-License-Identifier: MIT
// Where a list line says a URL should lead: the line's fields, the expectation they carry, the
// verdict on a chain measured against it, and the observer that notes the first hop's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/FetchWrap1.h"
#include "app/core/hopobserver.h"

namespace hopcheck {

// What became of a line's expectation (stored in one byte). CV_None: the line carries none.
enum TCheckVerdict : uint8_t {
    CV_None = 0,
    CV_AsExpected = 1,   // the chain ended well, at the expected URL, within the redirects allowed
    CV_Failed = 2,       // the chain ended in an error (any outcome but FR_Ok)
    CV_WrongStatus = 3,  // the first hop's status is not the expected one
    CV_WrongTarget = 4,  // the chain ended at another URL
    CV_ChainTooLong = 5, // more redirects than allowed
};
constexpr int CheckVerdictCount = 6;

// "", "as-expected", "failed", "wrong-status", "wrong-target", "chain-too-long".
const char* VerdictWord(TCheckVerdict Verdict);
// The verdict a word names; false for any other word ("" is CV_None).
bool VerdictByWord(const std::string& Word, TCheckVerdict& Verdict);

// Where a line's URL should lead.
struct TExpectation {
    std::string Url;                // the expected end, an href
    std::optional<int32_t> Status;  // the expected status of the first hop; none: any
};

// A list line cut at its tabs: URL, then optionally the expected URL and the first hop's
// expected status.
struct TListLine {
    std::string Url;               // the first field, as it stands
    bool HasExpectation = false;   // a second field was given
    std::optional<TExpectation> Expected;  // with HasExpectation, when it could be read
    std::string Problem;           // with HasExpectation, why it could not be; "" else
};

// Line (already trimmed) cut at its tabs; the fields are trimmed of spaces. The expected URL
// is read as a typed URL, or, when it begins with "/", against the href of Line's URL as a
// Location would be; the status is a number from 100 to 599. A line with more than three
// fields, an empty expected URL or an unreadable one gets a Problem. Only the first field is
// read when it is no URL (CheckTypedUrl): such a line is no URL whatever follows.
TListLine ReadListLine(const std::string& Line);

// What a chain did, as the verdict needs it.
struct TChainEnd {
    TFetchResult Outcome = FR_GeneralError;
    std::optional<int32_t> FirstStatus;  // the first hop's status; none without a status line
    int Redirects = 0;
    std::string FinalUrl;                // an href
};

// The first of failed, wrong-status, wrong-target, chain-too-long and as-expected that holds
// for End against Expected, with at most MaxRedirects redirects allowed. URLs are compared as
// the hop records compare them (ComparableUrl).
TCheckVerdict JudgeChain(const TChainEnd& End, const TExpectation& Expected, int MaxRedirects);

// Notes the status of a chain's first response.
class TFirstStatusObserver final : public THopObserver {
public:
    void BeginHop(THTTPSend& Client, const std::string& Url) override;
    // A try again (--retry) is the same hop once more: the last try's status is the hop's.
    void BeginRetry(THTTPSend& Client, const std::string& Url) override;
    void EndHop(THTTPSend& Client, bool Ok, const TRedirectDecision& Redirect) override;
    // The first hop's status; none when it got no status line (or no hop ended yet).
    const std::optional<int32_t>& Status() const { return status_; }

private:
    int hops_ = 0;
    std::optional<int32_t> status_;
};

}  // namespace hopcheck
