// Tables for the application's text routines: wildcard search, line breaks, Location lines,
// reference resolution and stream reading.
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

TEST(WildcardPos, Table) {
    struct TCase {
        const char* pattern;
        const char* text;
        int expected;
    };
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
    const TCase cases[] = {
        {{"HTTP/1.1 302 Found", "Location: /a", ""}, 1, "/a"},
        {{"HTTP/1.1 302 Found", "Server: x", "location: /a", ""}, 2, "/a"},
        {{"HTTP/1.1 302 Found", "LOCATION:/a", ""}, 1, "/a"},
        {{"HTTP/1.1 302 Found", "Location: \t http://x/a b \t", ""}, 1, "http://x/a b"},
        {{"HTTP/1.1 302 Found", "Content-Location: /x", "Location: /y", ""}, 2, "/y"},
        {{"HTTP/1.1 302 Found", "Content-Location: /x", ""}, -1, ""},
        {{"HTTP/1.1 302 Found", "X-Location: /x", ""}, -1, ""},
        {{"HTTP/1.1 302 Found", "Location : /x", ""}, -1, ""},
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
        if (index >= 0) {
            EXPECT_EQ(HeaderLineValue(list[index]), c.value);
        }
    }
}

TEST(ResolveReference, RelativeFormsOnAPortedBase) {
    const std::string base = "http://a.test:8080/x/y";
    struct TCase {
        const char* reference;
        const char* expected;
    };
    const TCase cases[] = {
        {"/next", "http://a.test:8080/next"},
        {"next", "http://a.test:8080/x/next"},
        {"//b.test/z", "http://b.test/z"},
        {"?q=1", "http://a.test:8080/x/y?q=1"},
        {"https://c.test/abs", "https://c.test/abs"},
        {"HTTP://C.test/./a/../b", "HTTP://C.test/./a/../b"},  // absolute: unchanged
        {"../up", "http://a.test:8080/up"},
        {"#frag", "http://a.test:8080/x/y#frag"},
        {"/a b/%7e", "http://a.test:8080/a b/%7e"},              // bytes pass undecoded
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ResolveReference(base, c.reference), c.expected) << c.reference;
}

// The examples of RFC 3986 section 5.4.
TEST(ResolveReference, StandardExamples) {
    const std::string base = "http://a/b/c/d;p?q";
    struct TCase {
        const char* reference;
        const char* expected;
    };
    const TCase cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ResolveReference(base, c.reference), c.expected) << c.reference;
}

TEST(ResolveReference, BasesTheClientReadsAsHttp) {
    EXPECT_EQ(ResolveReference("http://host", "next"), "http://host/next");
    EXPECT_EQ(ResolveReference("127.0.0.1:8080/x/y", "z"), "http://127.0.0.1:8080/x/z");
    EXPECT_EQ(ResolveReference("[::1]:81/a", "/b"), "http://[::1]:81/b");
    EXPECT_EQ(RemoveDotSegments("mid/content=5/../6"), "mid/6");
    EXPECT_EQ(RemoveDotSegments("/a/b/c/./../../g"), "/a/g");
}

// The client's split and the resolver read the same authority: the host a URL is fetched from
// is the host its relative redirects go to.
TEST(ResolveReference, ReadsTheAuthorityAsTheClientDoes) {
    const char* const urls[] = {
        "http://a.test#@b.test/",   "http://a.test?@b.test/", "http://u@a.test:81/x@y", "http://a.test/p?q@r#s@t",
        "https://u:p@a.test:8443?x", "http://[::1]:81#@b:1/",  "http://a.test#/x/../y",  "http://a.test?#@b.test",
        // Whatever stands before the first "://" is the scheme for both.
        "://a.test/p",              "x/y://a.test/p",         "a:b://u@a.test:1?q",
    };
    for (const char* url : urls) {
        const TUrlParts fetched = SplitUrl(url);
        for (const char* reference : {"/n", "n", "?q", "#f", ""}) {
            const TUrlParts next = SplitUrl(ResolveReference(url, reference));
            EXPECT_EQ(next.Host, fetched.Host) << url << " + " << reference;
            EXPECT_EQ(next.Port, fetched.Port) << url << " + " << reference;
            EXPECT_EQ(next.User, fetched.User) << url << " + " << reference;
            EXPECT_EQ(next.Password, fetched.Password) << url << " + " << reference;
        }
    }
}

TEST(CheckTypedUrl, TrimsSpacesAndRefusesControlBytesAndInnerSpaces) {
    using namespace std::string_literals;
    const struct {
        std::string typed;
        bool ok;
        std::string url;
        std::string problem;
    } cases[] = {
        {"http://h/", true, "http://h/", ""},
        {"   http://h/a  ", true, "http://h/a", ""},
        {"http://h/caf\xc3\xa9\xff", true, "http://h/caf\xc3\xa9\xff", ""},
        {"", true, "", ""},
        {"http://h/a\r\nX-Injected: 1", false, "", "the URL holds the control byte 0x0D at position 11"},
        {" http://h/\n", false, "", "the URL holds the control byte 0x0A at position 10"},
        {"http://h/\0x"s, false, "", "the URL holds the control byte 0x00 at position 10"},
        {"\thttp://h/", false, "", "the URL holds the control byte 0x09 at position 1"},
        {"http://h/\x7f", false, "", "the URL holds the control byte 0x7F at position 10"},
        {"http://h/a b", false, "", "the URL holds a space at position 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string url, problem;
        EXPECT_EQ(CheckTypedUrl(c.typed, url, problem), c.ok);
        EXPECT_EQ(problem, c.problem);
        if (c.ok) {
            EXPECT_EQ(url, c.url);
        }
    }
}

TEST(StreamToText, ReadsAllFromAnyPositionAndLeavesItAtTheEnd) {
    TMemoryStream stream;
    const std::string content("head\0body\r\n", 11);
    stream.Write(content.data(), content.size());
    stream.SetPosition(3);
    EXPECT_EQ(StreamToText(stream), content);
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
    EXPECT_EQ(sizeof(TFetchResult), 1u);
    EXPECT_EQ(std::string(kSeparator), std::string(37, '-'));
}

}  // namespace
}  // namespace hopcheck
