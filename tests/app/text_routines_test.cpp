// SPDX-License-Identifier: MIT
// Tables for the application's text routines: wildcard search, line breaks, Location lines,
// Location targets, typed URLs and stream reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/core/StreamWrap1.h"
#include "app/core/Unit1_commands.h"
#include "app/core/strutils.h"
#include "app/core/typedurl.h"
#include "app/core/urlresolve.h"
#include "util/textutil.h"
#include "util/linelist.h"
#include "util/stream.h"

namespace hopcheck {
namespace {

// Holds the text routines to exact results, down to byte positions and message wording, mostly by
// tables of input and expected output. Routines that edit in place get a copy of the row's text,
// and those that report through arguments get fresh variables per row. Two ways of counting meet
// here: WildcardPos and the typed URL messages count bytes from 1, while FindLocationLine gives a
// list index from 0 and -1 for none. Texts with a zero byte are built with a length or the s
// suffix, because a plain literal would end at that byte.
TEST(WildcardPos, Table) {
    struct TCase {
        const char* pattern;
        const char* text;
        // Position of the leftmost match, counted from 1; 0 means no match, and an empty pattern
        // also gives 0.
        int expected;
    };
    // "b?d" in "abcbxd" shows the search going on after a false start: the "b" at 2 is followed by
    // "cb", so the match is the "b" at 4. "ocation: " is found at 10 inside "Content-Location", so
    // a match alone does not prove which header a line holds.
    const TCase cases[] = {
        {"a?c", "xxabcx", 3},
        {"a?c", "ac", 0},
        {"Location: ", "Location: http://x/", 1},
        {"", "abc", 0},
        {"", "", 0},
        {"abc", "xxabc", 3},
        {"b", "abcb", 2},
        {"ABC", "abc", 0},          // exact case, no "?"
        {"A?C", "abc", 0},          // exact case with "?"
        {"abc", "ab", 0},
        {"?", "", 0},
        {"?", "x", 1},
        {"??", "abc", 1},
        {"b?d", "abcbxd", 4},
        {"x?", "ax", 0},            // a match may not run past the text's end
        {"a?c", "a?c", 1},
        {"a", "?", 0},              // "?" in the text is an ordinary byte
        {"?b", "abab", 1},
        {"c?", "abc", 0},
        {"ocation: ", "Content-Location: /x", 10},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(WildcardPos(c.pattern, c.text), c.expected) << c.pattern << " in " << c.text;
}

TEST(NormaliseLineBreaks, Table) {
    struct TCase {
        std::string in;
        std::string out;
    };
    // Only an LF without a CR before it gains one. A lone CR stays, which is why "\n\r" becomes
    // "\r\n\r", and text that already has CR LF does not grow. The last row goes from 4 bytes to 5
    // across a zero byte, so the length must come from the string and not from a terminator.
    const TCase cases[] = {
        {"a\nb\r\nc\rd", "a\r\nb\r\nc\rd"},
        {"", ""},
        {"plain", "plain"},
        {"\n\n", "\r\n\r\n"},
        {"\r\n\r\n", "\r\n\r\n"},
        {"\r\r\n", "\r\r\n"},
        {"\n\r", "\r\n\r"},
        {"\r", "\r"},
        {"end\n", "end\r\n"},
        {std::string("a\0\nb", 4), std::string("a\0\r\nb", 5)},
    };
    for (const TCase& c : cases) {
        std::string text = c.in;
        NormaliseLineBreaks(text);
        EXPECT_EQ(text, c.out);
    }
}

TEST(FindLocationLine, Table) {
    struct TCase {
        std::vector<std::string> lines;
        int expected;
        std::string value;
    };
    // Index 0 is the status line and is never taken, even when it reads like a Location. Names
    // match in any case but must be whole and touch the colon, so "Location : /x" is no match. A
    // line with an empty value is passed over and the search goes on: "Location:" followed by
    // "Location: /b" gives 2.
    const TCase cases[] = {
        {{"HTTP/1.1 302 Found", "Location: /a", ""}, 1, "/a"},
        {{"HTTP/1.1 302 Found", "Server: x", "location: /a", ""}, 2, "/a"},
        {{"HTTP/1.1 302 Found", "LOCATION:/a", ""}, 1, "/a"},
        {{"HTTP/1.1 302 Found", "Location: \t http://x/a b \t", ""}, 1, "http://x/a b"},
        {{"HTTP/1.1 302 Found", "Content-Location: /x", "Location: /y", ""}, 2, "/y"},
        {{"HTTP/1.1 302 Found", "Content-Location: /x", ""}, -1, ""},
        {{"HTTP/1.1 302 Found", "X-Location: /x", ""}, -1, ""},
        {{"HTTP/1.1 302 Found", "Location : /x", ""}, -1, ""},
        // A CR inside a head line is read as a space: what followed it stays in that line.
        {{"HTTP/1.1 302 Found", "X-Note: a Location: /injected", ""}, -1, ""},
        {{"HTTP/1.1 301 Moved", "Location: ", ""}, -1, ""},
        {{"HTTP/1.1 301 Moved", "Location: \t ", ""}, -1, ""},
        {{"HTTP/1.1 301 Moved", "Location:", "Location: /b", ""}, 2, "/b"},
        {{"Location: /status-line", ""}, -1, ""},
        {{"HTTP/1.1 302 Found"}, -1, ""},
        {{}, -1, ""},
    };
    for (const TCase& c : cases) {
        TLineList list;
        for (const std::string& line : c.lines)
            list.Add(line);
        const int index = FindLocationLine(list);
        EXPECT_EQ(index, c.expected) << list.Text();
        // The value is read only for a found line, since -1 is no index into the list.
        if (index >= 0) {
            EXPECT_EQ(HeaderLineValue(list[index]), c.value);
        }
    }
}

// What a Location leaves the chain: the href it names, or why there is none. The parser's own
// rules are tabled in the URL tests; these are the problems the chain reports.
TEST(ResolveLocation, TargetsAndProblems) {
    using namespace std::string_literals;
    // Has a port, a two-part path and a query, so the rows show what a relative Location inherits:
    // "/next" keeps host and port, and "next?b" also keeps "/x/" but replaces "y" and the query.
    const std::string base = "http://a.test:8080/x/y?q";
    const struct {
        std::string location;
        TLocationProblem problem;
        // A target can come with a problem: a URL of another scheme is still readable, so
        // LP_Scheme carries its href. LP_ControlBytes and LP_InvalidUrl have none.
        const char* target;  // nullptr: none
    } cases[] = {
        {"/next", LP_None, "http://a.test:8080/next"},
        {"next?b", LP_None, "http://a.test:8080/x/next?b"},
        {"\\\\evil.test\\x", LP_None, "http://evil.test/x"},
        {"HTTPS://B.test:443/./a/../b", LP_None, "https://b.test/b"},
        {"/a\x01" "b\x1b" "c\x1f", LP_None, "http://a.test:8080/a%01b%1Bc"},
        {"/a\tb", LP_None, "http://a.test:8080/ab"},
        {"ftp://files.test/x", LP_Scheme, "ftp://files.test/x"},
        {"javascript:alert(1)", LP_Scheme, "javascript:alert(1)"},
        {"/a\0b"s, LP_ControlBytes, nullptr},
        {"http://h:8a/", LP_InvalidUrl, nullptr},
        {"http://[::1/", LP_InvalidUrl, nullptr},
        {"http://a b/", LP_InvalidUrl, nullptr},
        {"https:///x", LP_None, "https://x/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const TResolvedLocation r = ResolveLocation(base, c.location);
        EXPECT_EQ(r.Problem, c.problem);
        EXPECT_EQ(r.Target.has_value(), c.target != nullptr);
        // The check above does not stop the test, so an empty optional must be kept from being
        // read here.
        if (c.target && r.Target) {
            EXPECT_EQ(*r.Target, c.target);
        }
    }
    // A base the parser cannot read leaves the Location to stand alone.
    EXPECT_EQ(ResolveLocation("not a url", "/x").Problem, LP_InvalidUrl);
    EXPECT_EQ(*ResolveLocation("not a url", "http://h/x").Target, "http://h/x");
}

TEST(CheckTypedUrl, ReadsTheHrefAndRefusesWhatNoCommandCanFetch) {
    using namespace std::string_literals;
    const struct {
        std::string typed;
        std::string url;      // "" when refused
        // Empty when the URL is accepted, and the expected return value is taken from that.
        std::string problem;
    } cases[] = {
        {"http://h/", "http://h/", ""},
        {"   HTTP://H/a  ", "http://h/a", ""},
        {"http://h/caf\xc3\xa9\xff", "http://h/caf%C3%A9%FF", ""},
        // Without a scheme and "://", the text is read after "http://".
        {"example.test", "http://example.test/", ""},
        {"127.0.0.1:8080/p?q", "http://127.0.0.1:8080/p?q", ""},
        {"localhost:81", "http://localhost:81/", ""},
        {"h.test/r?to=https://x", "http://h.test/r?to=https://x", ""},
        {"https://u:p@h:443/", "https://u:p@h/", ""},
        // A paste error, refused as typed.
        {"", "", "the URL is empty"},
        {"   ", "", "the URL is empty"},
        {"http://h/a\r\nX-Injected: 1", "", "the URL holds the control byte 0x0D at position 11"},
        {" http://h/\n", "", "the URL holds the control byte 0x0A at position 10"},
        {"http://h/\0x"s, "", "the URL holds the control byte 0x00 at position 10"},
        {"\thttp://h/", "", "the URL holds the control byte 0x09 at position 1"},
        {"http://h/\x7f", "", "the URL holds the control byte 0x7F at position 10"},
        {"http://h/a b", "", "the URL holds a space at position 11"},
        // What no command fetches.
        {"ftp://h/", "", "the URL's scheme ftp is not http or https"},
        {"FILE:///etc/passwd", "", "the URL's scheme file is not http or https"},
        {"http:///", "", "the URL has no host"},
        {"http://u@/", "", "the URL has no host"},
        {"http://h:8a/", "", "the URL's port 8a is not a number"},
        {"http://h:65536/", "", "port number 65536 of the URL is outside 0 to 65535"},
        {"http://1.2.3.4.5/", "", "the URL's host 1.2.3.4.5 is not valid (IPv4-too-many-parts)"},
        {"http://[::1/", "", "the URL's host [::1 is not valid (IPv6-unclosed)"},
        {"http://a%00b/", "", "the URL's host a%00b is not valid (domain-invalid-code-point)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string url, problem;
        EXPECT_EQ(CheckTypedUrl(c.typed, url, problem), c.problem.empty());
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(url, c.url);
    }
}

TEST(StreamToText, ReadsAllFromAnyPositionAndLeavesItAtTheEnd) {
    TMemoryStream stream;
    // The length 11 keeps the zero byte and what follows it: 4 + 1 + 4 + 2 bytes.
    const std::string content("head\0body\r\n", 11);
    stream.Write(content.data(), content.size());
    // Starts the read in the middle. The result must still hold all 11 bytes, so StreamToText
    // cannot rely on where the last user left the stream.
    stream.SetPosition(3);
    EXPECT_EQ(StreamToText(stream), content);
    // The old position 3 is not restored; a caller that reads the stream again has to set the
    // position first.
    EXPECT_EQ(stream.Position(), stream.Size());

    TMemoryStream empty;
    EXPECT_EQ(StreamToText(empty), "");
    EXPECT_EQ(empty.Position(), 0);
}

TEST(OutcomeMessage, EveryOutcome) {
    EXPECT_EQ(OutcomeMessage(FR_Ok), "Good, the DOMAIN IS ACTIVE (still could be 404, 200, 301 though)");
    EXPECT_EQ(OutcomeMessage(FR_NetworkError), "NETWORK ERROR or DOMAIN DOES NOT EXIST");
    EXPECT_EQ(OutcomeMessage(FR_NoLocation), "COULD NOT FIND REDIRECT LOCATION FROM HEADER");
    EXPECT_EQ(OutcomeMessage(FR_GeneralError), "GENERAL ERROR");
    EXPECT_EQ(OutcomeMessage(FR_TooManyRedirects), "TOO MANY REDIRECTS");
    // Fixes the type's size at one byte, so a wider underlying type would fail here.
    EXPECT_EQ(sizeof(TFetchResult), 1u);
    // Made into strings on both sides so that the characters are compared, not addresses.
    EXPECT_EQ(std::string(kSeparator), std::string(37, '-'));
}

}  // namespace
}  // namespace hopcheck
