// SPDX-License-Identifier: MIT
// A list line's expectation: reading it, judging a chain against it, and the first hop's status.
#include "app/check/check_expect.h"

#include <vector>

#include "app/check/urllist.h"
#include "app/core/typedurl.h"
#include "app/core/urlresolve.h"
#include "app/hops/hoprecord.h"
#include "http/httpclient.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// The index is the TCheckVerdict value, so the order here must follow the enum. VerdictWord reads
// the table forwards and VerdictByWord searches it backwards, which requires the words to differ
// from each other.
const char* const kVerdictWords[CheckVerdictCount] = {"",           "as-expected",  "failed",
                                                       "wrong-status", "wrong-target", "chain-too-long"};

// Line's tab-separated fields, each trimmed of spaces.
std::vector<std::string> TabFields(const std::string& Line) {
    std::vector<std::string> fields = SplitAt(Line, '\t');
    for (std::string& field : fields)
        field = TrimSpaces(field);
    return fields;
}

// Text as the expected URL of a line whose own URL has the href Base: Problem set when it
// cannot be read.
bool ReadExpectedUrl(const std::string& Text, const std::string& Base, std::string& Href, std::string& Problem) {
    // Tested first because the next step reads Text[0], and so that an empty field gets its own
    // message.
    if (Text.empty()) {
        Problem = "the expected URL is empty";
        return false;
    }
    if (Text[0] == '/') {
        const TResolvedLocation resolved = ResolveLocation(Base, Text);
        if (resolved.Problem != LP_None || !resolved.Target) {
            Problem = "the expected URL " + Text + " is no URL";
            return false;
        }
        Href = *resolved.Target;
        return true;
    }
    std::string why;
    if (!CheckTypedUrl(Text, Href, why)) {
        Problem = "the expected URL: " + why;
        return false;
    }
    return true;
}

bool ReadExpectedStatus(const std::string& Text, int32_t& Status, std::string& Problem) {
    // Three digits with a first digit from 1 to 5 are exactly 100 to 599. The check also keeps
    // stoi from throwing, as it then sees only a short run of digits.
    if (Text.size() != 3 || !IsDecimalDigits(Text) || Text[0] < '1' || Text[0] > '5') {
        Problem = "the expected status " + Text + " is no number from 100 to 599";
        return false;
    }
    Status = std::stoi(Text);
    return true;
}

}  // namespace

const char* VerdictWord(TCheckVerdict Verdict) {
    // The enum is unsigned, so the upper bound is enough to keep the index inside the table; a
    // larger value gives an empty word.
    return Verdict < CheckVerdictCount ? kVerdictWords[Verdict] : "";
}

bool VerdictByWord(const std::string& Word, TCheckVerdict& Verdict) {
    for (int i = 0; i < CheckVerdictCount; ++i) {
        if (Word == kVerdictWords[i]) {
            Verdict = static_cast<TCheckVerdict>(i);
            return true;
        }
    }
    return false;
}

TListLine ReadListLine(const std::string& Line) {
    TListLine out;
    const std::vector<std::string> fields = TabFields(Line);
    // The first field is kept even when it is no URL, so that the caller can still report the
    // line.
    out.Url = fields[0];
    out.HasExpectation = fields.size() > 1;
    if (!out.HasExpectation)
        return out;
    std::string base;
    std::string why;
    // The href obtained here is also the base for an expected URL that begins with a slash, so
    // this has to come before ReadExpectedUrl.
    if (!CheckTypedUrl(out.Url, base, why))
        return out;  // no URL: nothing else is read
    if (fields.size() > 3) {
        out.Problem = "more than three tab-separated fields";
        return out;
    }
    TExpectation expected;
    if (!ReadExpectedUrl(fields[1], base, expected.Url, out.Problem))
        return out;
    // An empty third field counts as none given, and any first status will do.
    if (fields.size() == 3 && !fields[2].empty()) {
        int32_t status = 0;
        if (!ReadExpectedStatus(fields[2], status, out.Problem))
            return out;
        expected.Status = status;
    }
    // Set only after each field has been read, so a caller never sees Expected together with a
    // Problem.
    out.Expected = std::move(expected);
    return out;
}

TCheckVerdict JudgeChain(const TChainEnd& End, const TExpectation& Expected, int MaxRedirects) {
    // The order of the tests decides which verdict is reported when several would fit, and a
    // failed chain is not compared any further.
    if (End.Outcome != FR_Ok)
        return CV_Failed;
    // A missing FirstStatus differs from any expected number, so a first hop without a status is a
    // wrong status here.
    if (Expected.Status && End.FirstStatus != Expected.Status)
        return CV_WrongStatus;
    if (ComparableUrl(End.FinalUrl) != ComparableUrl(Expected.Url))
        return CV_WrongTarget;
    // The limit itself is still allowed: with MaxRedirects 3, three redirects pass and four are
    // too long.
    if (End.Redirects > MaxRedirects)
        return CV_ChainTooLong;
    return CV_AsExpected;
}

void TFirstStatusObserver::BeginHop(THTTPSend& Client, const std::string& Url) {
    (void)Client;
    (void)Url;
    // The count is never reset, so one observer serves one chain. BeginRetry leaves it alone,
    // which keeps a repeated first hop the first.
    ++hops_;
}

void TFirstStatusObserver::BeginRetry(THTTPSend& Client, const std::string& Url) {
    (void)Client;
    (void)Url;
}

void TFirstStatusObserver::EndHop(THTTPSend& Client, bool Ok, const TRedirectDecision& Redirect) {
    (void)Redirect;
    // Later hops must not overwrite the status that JudgeChain compares.
    if (hops_ != 1) return;
    // A failed end clears the status, so an earlier try's value cannot survive into the hop's
    // final result.
    if (Ok)
        status_ = Client.ResultCode();
    else
        status_.reset();
}

}  // namespace hopcheck
