// SPDX-License-Identifier: MIT
// The pieces of a site-move check without a network: list lines read into a URL and an
// expectation, the verdict on a chain, result lines read back (the summary's input), the
// tenth column, and the HTML report's escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/check/bulkcheck_report.h"
#include "app/check/check_expect.h"
#include "app/check/check_html.h"
#include "app/check/check_summary.h"

namespace hopcheck {
namespace {

// Each row is one raw list line, tabs included. ReadListLine splits it, and the loop compares the
// URL, the expectation and the problem text, so a new rule for list lines needs only a new row.
TEST(CheckListLine, TheFieldsAfterTheURLSayWhereItShouldLead) {
    struct TCase {
        const char* Line;
        const char* Url;
        bool HasExpectation;
        const char* ExpectedUrl;  // "" when none could be read
        int Status;               // 0: none
        const char* Problem;      // a part of the problem; "" for none
    };
    const TCase cases[] = {
        {"http://a/old", "http://a/old", false, "", 0, ""},
        {"http://a/old\thttp://b/new", "http://a/old", true, "http://b/new", 0, ""},
        {"http://a/old\thttp://b/new\t301", "http://a/old", true, "http://b/new", 301, ""},
        // Fields are trimmed of spaces; an empty status field is none.
        {"http://a/old \t http://b/new \t 308 ", "http://a/old", true, "http://b/new", 308, ""},
        {"http://a/old\thttp://b/new\t", "http://a/old", true, "http://b/new", 0, ""},
        // A path is read against the line's URL, as a Location would be.
        {"http://a:8080/x/old?q\t/new", "http://a:8080/x/old?q", true, "http://a:8080/new", 0, ""},
        // Anything else as a typed URL: http:// put in front, the href taken.
        {"a/old\tB.example/New", "a/old", true, "http://b.example/New", 0, ""},
        {"http://a/old\tHTTP://B:80/n#f", "http://a/old", true, "http://b/n#f", 0, ""},
        {"http://a/old\t\t301", "http://a/old", true, "", 0, "empty"},
        {"http://a/old\tftp://b/\t301", "http://a/old", true, "", 0, "scheme"},
        {"http://a/old\thttp://b/\t3011", "http://a/old", true, "", 0, "100 to 599"},
        {"http://a/old\thttp://b/\t099", "http://a/old", true, "", 0, "100 to 599"},
        {"http://a/old\thttp://b/\t600", "http://a/old", true, "", 0, "100 to 599"},
        {"http://a/old\thttp://b/\tabc", "http://a/old", true, "", 0, "100 to 599"},
        {"http://a/old\thttp://b/\t301\textra", "http://a/old", true, "", 0, "more than three"},
        // A line whose URL is none is none, whatever follows.
        {"ftp://a/\thttp://b/", "ftp://a/", true, "", 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        const TListLine line = ReadListLine(c.Line);
        EXPECT_EQ(line.Url, c.Url);
        EXPECT_EQ(line.HasExpectation, c.HasExpectation);
        EXPECT_EQ(line.Expected.has_value(), *c.ExpectedUrl != '\0');
        // Expected must not be dereferenced when empty. A row that wrongly has none has already
        // failed on the line before.
        if (line.Expected) {
            EXPECT_EQ(line.Expected->Url, c.ExpectedUrl);
            // 0 can stand for "no status" because a status outside 100 to 599 is refused when the
            // line is read.
            EXPECT_EQ(line.Expected->Status.value_or(0), c.Status);
        }
        // The empty case needs its own exact comparison: find("") succeeds on any string, so a row
        // that wants no problem would pass with one.
        if (*c.Problem)
            EXPECT_NE(line.Problem.find(c.Problem), std::string::npos) << line.Problem;
        else
            EXPECT_EQ(line.Problem, "");
        EXPECT_EQ(IsCheckableLine(c.Line), IsCheckableUrl(c.Url));
    }
}

TEST(CheckVerdict, TheFirstThatAppliesInItsOrder) {
    // Without a status, that comparison is skipped, so a 302 or even a 404 passes as long as the
    // URL and the length fit.
    const TExpectation target{"http://b/new", std::nullopt};
    const TExpectation permanent{"http://b/new", 301};
    struct TCase {
        const char* Name;
        TChainEnd End;
        TExpectation Expected;
        // The limit is inclusive: 2 redirects pass with a limit of 2 and are CV_ChainTooLong with
        // a limit of 1.
        int MaxRedirects;
        TCheckVerdict Verdict;
    };
    const TCase cases[] = {
        {"as expected", {FR_Ok, 301, 1, "http://b/new"}, permanent, 1, CV_AsExpected},
        {"no status asked", {FR_Ok, 302, 1, "http://b/new"}, target, 1, CV_AsExpected},
        // Compared as the hop records compare URLs: case of scheme and host, the default
        // port and the fragment do not count; the path's case does.
        {"same URL written otherwise", {FR_Ok, 301, 1, "http://b/new"}, {"HTTP://B:80/new#top", 301}, 1, CV_AsExpected},
        {"path case counts", {FR_Ok, 301, 1, "http://b/New"}, permanent, 1, CV_WrongTarget},
        {"no redirect where none is wanted", {FR_Ok, 200, 0, "http://b/new"}, target, 0, CV_AsExpected},
        {"an error first", {FR_TooManyRedirects, 302, 20, "http://b/new"}, permanent, 1, CV_Failed},
        {"network error", {FR_NetworkError, std::nullopt, 0, "http://b/new"}, target, 1, CV_Failed},
        {"no location", {FR_NoLocation, 301, 0, "http://a/old"}, permanent, 1, CV_Failed},
        {"status before target", {FR_Ok, 302, 1, "http://c/"}, permanent, 1, CV_WrongStatus},
        {"no status line is a wrong status", {FR_Ok, std::nullopt, 1, "http://b/new"}, permanent, 1, CV_WrongStatus},
        {"target before length", {FR_Ok, 301, 5, "http://c/"}, permanent, 1, CV_WrongTarget},
        {"too long", {FR_Ok, 301, 2, "http://b/new"}, permanent, 1, CV_ChainTooLong},
        {"long allowed", {FR_Ok, 301, 2, "http://b/new"}, permanent, 2, CV_AsExpected},
        {"a 404 at the expected URL", {FR_Ok, 404, 0, "http://b/new"}, target, 1, CV_AsExpected},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(JudgeChain(c.End, c.Expected, c.MaxRedirects), c.Verdict) << c.Name;
    // Every verdict's word names it, and only it.
    for (int i = 0; i < CheckVerdictCount; ++i) {
        // The round trip also proves the words distinct. If two verdicts shared a word, the lookup
        // could give back only one of them, and the comparison would fail for the other.
        TCheckVerdict back = CV_Failed;
        ASSERT_TRUE(VerdictByWord(VerdictWord(static_cast<TCheckVerdict>(i)), back)) << i;
        EXPECT_EQ(back, i);
    }
    // An unknown word must leave the output argument as it was. The word tried differs from the
    // real "as-expected" only by its underscore, so near matches are refused too.
    TCheckVerdict unchanged = CV_WrongTarget;
    EXPECT_FALSE(VerdictByWord("as_expected", unchanged));
    EXPECT_EQ(unchanged, CV_WrongTarget);
}

TEST(CheckVerdict, ANonURLLineWithAnExpectationFailsAndIsNamedByItsURL) {
    const TCheckResult plain = NotAUrlResult("ftp://a/");
    EXPECT_EQ(plain.Url, "ftp://a/");
    EXPECT_EQ(plain.Verdict, CV_None);
    // Only the first field becomes the result's URL. Keeping the whole line would put its tabs
    // into the result line and shift the columns after it.
    const TCheckResult mapped = NotAUrlResult("ftp://a/\thttp://b/\t301");
    EXPECT_EQ(mapped.Url, "ftp://a/");
    EXPECT_EQ(mapped.Verdict, CV_Failed);
    // The second argument asks for the tenth column, the verdict. A result without a verdict still
    // gets that column, left empty, so lines of one run have equal width; without the argument the
    // line ends after the ninth.
    EXPECT_EQ(CheckResultLine(mapped, true), "ftp://a/\t3\terror\t\t\t\t\t\tnot a URL\tfailed\n");
    EXPECT_EQ(CheckResultLine(plain, true), "ftp://a/\t3\terror\t\t\t\t\t\tnot a URL\t\n");
    EXPECT_EQ(CheckResultLine(plain), "ftp://a/\t3\terror\t\t\t\t\t\tnot a URL\n");
}

TEST(CheckResultRead, ResultLinesAndDocumentsReadBackAsTheRunCountedThem) {
    TCheckResult moved;
    moved.Url = "http://a/old";
    moved.Outcome = FR_Ok;
    moved.Status = 200;
    moved.Redirects = 1;
    moved.FinalUrl = "http://b/new";
    moved.TotalMs = 3;
    moved.Expected = TExpectation{"http://b/new", 301};
    // Set by hand rather than judged, because this test covers only writing a result and reading
    // it back.
    moved.Verdict = CV_WrongStatus;
    TCheckResult refused;
    refused.Url = "http://a:1/";
    refused.Outcome = FR_NetworkError;
    refused.Redirects = 0;
    refused.FinalUrl = refused.Url;
    refused.Error = {10061, "Connection refused", ""};

    struct TCase {
        const char* Name;
        std::string Line;
        bool Read;
        TFetchResult Outcome;
        int Status;  // 0: none
        TCheckVerdict Verdict;
    };
    // CheckResultLine ends its text with a newline. It is taken off here so that the reader is
    // given a bare line.
    std::string nine = CheckResultLine(moved);
    nine.pop_back();
    std::string ten = CheckResultLine(moved, true);
    ten.pop_back();
    std::string refusedLine = CheckResultLine(refused, true);
    refusedLine.pop_back();
    // Most refused rows spoil one thing in a result line: "eight columns" lacks one tab, and "word
    // not the number's" pairs outcome 0 with the word "error". The added CR becomes part of the
    // last column, so "wrong-status\r" is no known verdict.
    const TCase cases[] = {
        {"nine columns", nine, true, FR_Ok, 200, CV_None},
        {"ten columns", ten, true, FR_Ok, 200, CV_WrongStatus},
        {"ten, no verdict", refusedLine, true, FR_NetworkError, 0, CV_None},
        {"with CR", ten + "\r", false, FR_Ok, 0, CV_None},
        {"JSON document", CheckResultJson(moved, {}), true, FR_Ok, 200, CV_WrongStatus},
        {"JSON, no verdict", CheckResultJson(refused, {}), true, FR_NetworkError, 0, CV_None},
        {"the summary's line", "120 URLs in 1.00 s (120/s): ok 120", false, FR_Ok, 0, CV_None},
        {"eight columns", "u\t0\tok\t200\t0\tu\t1\t", false, FR_Ok, 0, CV_None},
        {"word not the number's", "u\t0\terror\t200\t0\tu\t1\t\t", false, FR_Ok, 0, CV_None},
        {"outcome 5", "u\t5\tok\t200\t0\tu\t1\t\t", false, FR_Ok, 0, CV_None},
        {"status not a number", "u\t0\tok\t2x0\t0\tu\t1\t\t", false, FR_Ok, 0, CV_None},
        {"unknown verdict", "u\t0\tok\t200\t0\tu\t1\t\t\tfine", false, FR_Ok, 0, CV_None},
        {"another command's document", R"({"command":"headers1","report":["u\t0\tok\t200\t0\tu\t1\t\t"]})", false, FR_Ok,
         0, CV_None},
        {"broken JSON", R"({"command":"check","report":[)", false, FR_Ok, 0, CV_None},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCheckResult r;
        ASSERT_EQ(ReadCheckResultLine(c.Line, r), c.Read) << c.Line;
        // Nothing is promised about the result after a refusal, so the outcome, status and verdict
        // in those rows are only fillers.
        if (!c.Read)
            continue;
        EXPECT_EQ(r.Outcome, c.Outcome);
        EXPECT_EQ(r.Status.value_or(0), c.Status);
        EXPECT_EQ(r.Verdict, c.Verdict);
    }
}

// One result object is counted four times with only its verdict changed, so the outcome and status
// totals grow together while the verdict totals split.
TEST(CheckSummaryText, VerdictsAreCountedOnlyWhenALineCarriedAnExpectation) {
    TCheckCounts counts;
    TCheckResult r;
    r.Outcome = FR_Ok;
    r.Status = 200;
    CountCheckResult(counts, r);
    EXPECT_EQ(CheckCountsText(counts, ""), "1 URL: ok 1\nstatus: 200 1\n");
    // Results without a verdict do not count against the run: a list with no expectations is still
    // all as expected.
    EXPECT_TRUE(AllAsExpected(counts));
    r.Verdict = CV_AsExpected;
    CountCheckResult(counts, r);
    EXPECT_TRUE(AllAsExpected(counts));
    r.Verdict = CV_ChainTooLong;
    CountCheckResult(counts, r);
    r.Verdict = CV_ChainTooLong;
    CountCheckResult(counts, r);
    EXPECT_FALSE(AllAsExpected(counts));
    // The four results are one without a verdict, one as expected and two too long. The verdict
    // line appears now and accounts for the one without as "no expectation 1"; the second argument
    // goes in right after the URL count.
    EXPECT_EQ(CheckCountsText(counts, " in 1 s"),
              "4 URLs in 1 s: ok 4\nstatus: 200 4\nverdict: as-expected 1, chain-too-long 2, no expectation 1\n");
}

TEST(CheckHtml, EveryTextIsEscaped) {
    // Markup characters become entities, while control bytes and stray non-UTF-8 bytes become %HH.
    // Text that already looks escaped is escaped again, "&amp;" to "&amp;amp;", so the page shows
    // what was written.
    const struct {
        const char* Text;
        const char* Html;
    } cases[] = {
        {"plain", "plain"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\"><img src=x onerror='a'>&amp;", "&quot;&gt;&lt;img src=x onerror=&#39;a&#39;&gt;&amp;amp;"},
        {"a\tb\nc\x7f", "a%09b%0Ac%7F"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays
        {"caf\xe9", "caf%E9"},            // a byte of no UTF-8 sequence as %HH, as in the TSV
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlText(c.Text), c.Html) << c.Text;

    // A row carries the outcome and verdict words for the filter, and nothing of the texts
    // unescaped.
    TCheckResult r = NotAUrlResult("<b>x</b>\t/new");
    // A fixed nonce lets the checks below search for it literally. The default constructor picks
    // its own.
    const TCheckHtmlWriter writer("n0nce");
    const std::string row = writer.Row(r, 7);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The 7 in the first cell is the row number passed in.
    EXPECT_EQ(row.rfind("<tr data-outcome=\"error\" data-verdict=\"failed\"><td class=\"num\">7</td>", 0), 0u) << row;
    EXPECT_EQ(row.find("<b>"), std::string::npos) << row;
    EXPECT_NE(row.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos) << row;
    // The page's policy lets only scripts with its nonce run, and loads nothing from outside.
    const std::string head = writer.Begin();
    EXPECT_NE(head.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(head.find("script-src 'nonce-n0nce'"), std::string::npos);
    TCheckSummary summary;
    const std::string page = head + row + writer.End(summary);
    for (const char* outside : {"src=", "href=", "@import", "url("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    size_t scripts = 0;
    for (size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
        ++scripts;
        // The 22 characters are the complete opening tag, closing bracket included, so a script
        // with another nonce or a further attribute fails.
        EXPECT_EQ(page.compare(at, 22, "<script nonce=\"n0nce\">"), 0) << page.substr(at, 40);
    }
    // Without this the loop would pass on a page that has no script at all.
    EXPECT_GE(scripts, 1u);
    // Two writers, two nonces.
    EXPECT_NE(TCheckHtmlWriter().Begin(), TCheckHtmlWriter().Begin());
}

}  // namespace
}  // namespace hopcheck
