// SPDX-License-Identifier: MIT
// What the check command writes: result lines, the progress line and the summary.
#include "app/check/bulkcheck_report.h"

#include <cstdio>

#include "app/hops/hopjson.h"
#include "app/hops/hopjson_value.h"
#include "util/terminaltext.h"

namespace hopcheck {

// Text with every byte a terminal would not show as text (C0 and C1 controls, tab and DEL
// among them, and bytes of no well-formed UTF-8 sequence) written as %HH, so that a line
// always has its nine (or ten) columns and no escape sequence reaches the terminal.
std::string CheckColumnText(const std::string& Text) {
    static const char kHex[] = "0123456789ABCDEF";
    return EscapeTerminalUnsafe(
        Text,
        [](unsigned char C) {
            // The high four bits pick the first digit and the low four the second: a tab (9)
            // becomes %09 and an escape byte (27) becomes %1B. Taking the byte as unsigned keeps a
            // byte of 128 or more from giving a negative index.
            return std::string{'%', kHex[C >> 4], kHex[C & 15]};
        },
        false);
}

namespace {

// "ok 12, network-error 3, ..." over the outcomes that occurred ("none" when none did).
std::string OutcomeCounts(const TCheckCounts& Counts) {
    std::string out;
    // The index is the outcome's own number, so the entries follow the order of TFetchResult. An
    // outcome numbered 5 or higher would be left out until this bound, and the same one in
    // TCheckHtmlWriter::End, is raised.
    for (int i = 0; i < 5; ++i) {
        if (Counts.PerOutcome[i] == 0)
            continue;
        // The comma goes before an entry, because skipped zero counts make it unknown here whether
        // another entry follows.
        if (!out.empty())
            out += ", ";
        out += OutcomeWord(static_cast<TFetchResult>(i));
        out += ' ';
        out += std::to_string(Counts.PerOutcome[i]);
    }
    return out.empty() ? std::string("none") : out;
}

std::string Seconds(double Value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", Value);
    return text;
}

std::string Rate(const TCheckCounts& Counts) {
    // With no time elapsed yet the rate is 0, which avoids a division by zero. The division is
    // done in floating point and rounded only for display: 100 done in 3 s gives 33.
    const double rate = Counts.ElapsedSeconds > 0 ? static_cast<double>(Counts.Done) / Counts.ElapsedSeconds : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", rate);
    return text;
}

}  // namespace

std::string CheckResultLine(const TCheckResult& Result, bool VerdictColumn) {
    std::string line = CheckColumnText(Result.Url);
    line += '\t';
    line += std::to_string(static_cast<int>(Result.Outcome));
    line += '\t';
    line += OutcomeWord(Result.Outcome);
    line += '\t';
    // An absent value leaves its column empty, but the tab after it is written all the same, so
    // the later columns keep their places.
    if (Result.Status)
        line += std::to_string(*Result.Status);
    line += '\t';
    if (Result.Redirects)
        line += std::to_string(*Result.Redirects);
    line += '\t';
    line += CheckColumnText(Result.FinalUrl);
    line += '\t';
    if (Result.TotalMs)
        line += std::to_string(*Result.TotalMs);
    line += '\t';
    // Code 0 stands for no numbered error and leaves the column empty. The text column is filled
    // independently of it, from whatever FailureText returns.
    if (Result.Error.Code != 0)
        line += std::to_string(Result.Error.Code);
    line += '\t';
    line += CheckColumnText(FailureText(Result.Error));
    if (VerdictColumn) {
        line += '\t';
        line += VerdictWord(Result.Verdict);
    }
    line += '\n';
    return line;
}

// Hops is taken by value so that it can be moved into the report; a caller that no longer needs
// its records can move them in.
std::string CheckResultJson(const TCheckResult& Result, std::vector<THopRecord> Hops) {
    THopReport report;
    report.Command = "check";
    report.Url = Result.Url;
    report.Outcome = Result.Outcome;
    report.FinalUrl = Result.FinalUrl;
    // The tenth column is tied to the verdict, the same test that adds "expected" and "verdict"
    // below, so the line and the document agree.
    std::string line = CheckResultLine(Result, Result.Verdict != CV_None);
    // Drops the LF that CheckResultLine puts at the end.
    line.pop_back();
    report.Report.push_back(std::move(line));
    // This has to come before the next statement, which moves Hops away and would leave nothing to
    // search.
    report.Loop = FindRedirectLoop(Hops, Result.Outcome);
    report.Hops = std::move(Hops);
    nlohmann::ordered_json document = HopReportJsonValue(report);
    // The verdict decides here, not Expected: a result with a verdict but no Expected still gets
    // both members, with "expected" as null.
    if (Result.Verdict != CV_None) {
        if (Result.Expected)
            document["expected"] = {{"url", JsonText(Result.Expected->Url)},
                                    {"status", Result.Expected->Status ? nlohmann::ordered_json(*Result.Expected->Status)
                                                                       : nlohmann::ordered_json(nullptr)}};
        else
            document["expected"] = nullptr;
        document["verdict"] = VerdictWord(Result.Verdict);
    }
    // An indent of -1 selects the compact form, which has no line breaks.
    return document.dump(-1);
}

std::string CheckProgressText(const TCheckCounts& Counts) {
    std::string text = std::to_string(Counts.Done) + "/" + (Counts.Total ? std::to_string(*Counts.Total) : "?");
    text += "  " + Rate(Counts) + "/s  " + OutcomeCounts(Counts);
    return text;
}

std::string CheckSummaryText(const TCheckSummary& Summary) {
    const TCheckCounts& c = Summary.Counts;
    // The timing is handed over as text, so that CheckCountsText itself needs no clock values and
    // can be used with other wording or none.
    std::string text = CheckCountsText(c, " in " + Seconds(c.ElapsedSeconds) + " s (" + Rate(c) + "/s)");
    if (Summary.Stopped)
        text += "stopped: " + std::to_string(Summary.Finished) + " finished (" + std::to_string(c.Done) + " written), " +
                std::to_string(Summary.Aborted) + " aborted, " + std::to_string(Summary.NotStarted) + " not started\n";
    return text;
}

bool AllAsExpected(const TCheckCounts& Counts) {
    // Starting past CV_AsExpected also skips CV_None, so results without an expectation do not
    // count against the answer, and a list with no expectations at all gives true.
    for (int i = CV_AsExpected + 1; i < CheckVerdictCount; ++i)
        if (Counts.PerVerdict[i] != 0)
            return false;
    return true;
}

std::string CheckCountsText(const TCheckCounts& c, const std::string& Timing) {
    // Timing is put directly after the word, so it must bring its own leading space: 1 done in 2 s
    // gives "1 URL in 2.00 s (0/s): ...", 0.5 being rounded to the even 0. TCheckHtmlWriter::End
    // relies on this being the first line.
    std::string text = std::to_string(c.Done) + (c.Done == 1 ? " URL" : " URLs") + Timing + ": " + OutcomeCounts(c) + "\n";
    std::string statuses;
    for (const auto& [code, count] : c.PerStatus) {
        if (!statuses.empty())
            statuses += ", ";
        statuses += std::to_string(code) + " " + std::to_string(count);
    }
    // Results without a status are kept outside PerStatus and come last, as in "200 7, 404 1, none
    // 2".
    if (c.NoStatus != 0) {
        if (!statuses.empty())
            statuses += ", ";
        statuses += "none " + std::to_string(c.NoStatus);
    }
    text += "status: " + (statuses.empty() ? std::string("none") : statuses) + "\n";
    std::string verdicts;
    for (int i = CV_AsExpected; i < CheckVerdictCount; ++i) {
        if (c.PerVerdict[i] == 0)
            continue;
        if (!verdicts.empty())
            verdicts += ", ";
        verdicts += std::string(VerdictWord(static_cast<TCheckVerdict>(i))) + " " + std::to_string(c.PerVerdict[i]);
    }
    // The line appears only when some real verdict occurred. CV_None is not among the verdicts
    // listed and is added at the end, and only beside them, as "no expectation".
    if (!verdicts.empty()) {
        const uint64_t without = c.PerVerdict[CV_None];
        text += "verdict: " + verdicts + (without ? ", no expectation " + std::to_string(without) : std::string()) + "\n";
    }
    return text;
}

}  // namespace hopcheck
