// SPDX-License-Identifier: MIT
// The request header options: a -H text parsed into an edit, and the edits applied to a
// request head, sparing the credentials of the first host on other hosts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/credentialscope.h"
#include "app/settings/requestoptions.h"
#include "util/linelist.h"

namespace hopcheck {
namespace {

// Pins how a header text becomes a THeaderEdit, how a list of edits changes a TLineList head, and
// which edits go along to another URL. The parsing table fixes the name, value, removal flag and
// wire line for a text; the editing tests then hand built or parsed edits to ApplyHeaderEdits and
// compare the whole head, so the order of lines counts as much as their content. The scope test
// compares a URL with the typed one at two widths, origin for credentials and host alone for a
// custom Host. Each test builds its own data, so they can run in any order.
TEST(RequestOptions, HeaderOptionsParse) {
    struct TCase {
        std::string text;
        bool ok;
        std::string name;
        std::string value;
        bool remove;
        // Keeps the text's own spacing although Value is trimmed: "X-Test: one two " is sent with
        // its last space, while the value is "one two". A removal sends nothing, so its line is
        // empty.
        std::string line;  // as sent
    };
    // The character that ends the name decides the case. A colon with nothing but spaces after it
    // is a removal; a semicolon with nothing but spaces after it is a header with an empty value,
    // sent as "X-Test:". After a colon a semicolon is plain text. A tab may stand in a value, but
    // CR, LF and ESC are refused, so one text cannot become two header lines.
    const TCase cases[] = {
        {"X-Test: one two ", true, "X-Test", "one two", false, "X-Test: one two "},
        {"X-Test:value", true, "X-Test", "value", false, "X-Test:value"},
        {"X-Test:", true, "X-Test", "", true, ""},
        {"X-Test:   ", true, "X-Test", "", true, ""},
        {"X-Test;", true, "X-Test", "", false, "X-Test:"},
        {"X-Test; ", true, "X-Test", "", false, "X-Test:"},
        {"X-Semi: a;b", true, "X-Semi", "a;b", false, "X-Semi: a;b"},
        {"X-Tab: a\tb", true, "X-Tab", "a\tb", false, "X-Tab: a\tb"},
        {"NoColon", false, "", "", false, ""},
        {"X;value", false, "", "", false, ""},
        {";", false, "", "", false, ""},
        {": value", false, "", "", false, ""},
        {"Bad Name: v", false, "", "", false, ""},
        {"Bad Name;", false, "", "", false, ""},
        {"X: a\r\nInjected: 1", false, "", "", false, ""},
        {"X: \x1b[2J", false, "", "", false, ""},
        {"X\x01: v", false, "", "", false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        THeaderEdit edit;
        std::string why;
        // ASSERT leaves the test at the first wrong answer, since the edit's fields mean nothing
        // when the parse went the other way.
        ASSERT_EQ(ParseHeaderEdit(c.text, edit, why), c.ok) << why;
        if (!c.ok) {
            // A refusal has to bring a reason. The remaining columns of a refused row are fillers
            // and are not compared.
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(edit.Name, c.name);
        EXPECT_EQ(edit.Value, c.value);
        EXPECT_EQ(edit.Remove, c.remove);
        EXPECT_EQ(edit.Line, c.line);
    }
}

TEST(RequestOptions, EditsReplaceAddAndRemoveAndSpareOtherHosts) {
    // Makes a fresh head for each call, because ApplyHeaderEdits changes its list in place. This
    // head has no closing empty line, so an added line lands at its very end.
    const auto head = [] {
        TLineList lines;
        for (const char* l : {"GET / HTTP/1.0", "Host: h", "Cookie: own=1", "Authorization: Basic b3du",
                              "User-Agent: FetchWrap1", "Content-Length: 0"})
            lines.Add(l);
        return lines;
    };
    // Line is left empty in these edits, and the expected heads show the line then made from Name
    // and Value, as in "X-New: 1". The lower-case "user-agent" matches the head's "User-Agent" and
    // brings its own spelling with it.
    const std::vector<THeaderEdit> edits = {{"user-agent", "mine", false, ""},
                                            {"Content-Length", "", true, ""},
                                            {"X-New", "1", false, ""},
                                            {"Cookie", "custom=2", false, ""},
                                            {"Authorization", "Basic Y3VzdG9t", false, ""}};
    TLineList same = head();
    ApplyHeaderEdits(same, edits, false);
    EXPECT_EQ(same.Text(),
              "GET / HTTP/1.0\r\nHost: h\r\nCookie: custom=2\r\nAuthorization: Basic Y3VzdG9t\r\nuser-agent: mine\r\n"
              "X-New: 1\r\n");
    TLineList other = head();
    // With true, the Cookie and Authorization edits are passed over and the head keeps its own two
    // lines; the other three edits work as before.
    ApplyHeaderEdits(other, edits, true);
    EXPECT_EQ(other.Text(),
              "GET / HTTP/1.0\r\nHost: h\r\nCookie: own=1\r\nAuthorization: Basic b3du\r\nuser-agent: mine\r\n"
              "X-New: 1\r\n");
    // A second line of a replaced name goes; an added line stays before the head's empty line.
    TLineList twice;
    for (const char* l : {"GET / HTTP/1.0", "X-A: 1", "X-A: 2", ""}) twice.Add(l);
    ApplyHeaderEdits(twice, {{"X-A", "3", false, ""}, {"X-B", "4", false, ""}}, false);
    EXPECT_EQ(twice.Text(), "GET / HTTP/1.0\r\nX-A: 3\r\nX-B: 4\r\n\r\n");
}

TEST(RequestOptions, RepeatedNamesAreAllSentAndOnlyARemovalTakesLinesAway) {
    const auto edits = [](const std::vector<std::string>& Texts) {
        std::vector<THeaderEdit> out;
        for (const std::string& text : Texts) {
            THeaderEdit edit;
            std::string why;
            // EXPECT and not ASSERT: the lambda returns a value, and a fatal assertion needs a
            // function returning void.
            EXPECT_TRUE(ParseHeaderEdit(text, edit, why)) << text << ": " << why;
            out.push_back(edit);
        }
        return out;
    };
    const struct {
        std::vector<std::string> texts;
        const char* head;  // after the request line, each line ended by "|"
    } cases[] = {
        {{"X: 1", "X: 2"}, "Host: h|User-Agent: FetchWrap1|Content-Length: 0|X: 1|X: 2||"},
        // The client's own line is replaced by the first of its name, where it stood.
        {{"User-Agent: a", "user-agent: b"}, "Host: h|User-Agent: a|Content-Length: 0|user-agent: b||"},
        {{"X:v", "X-Empty;"}, "Host: h|User-Agent: FetchWrap1|Content-Length: 0|X:v|X-Empty:||"},
        // A removal takes the client's line and the edits' lines before it; edits after it stay.
        {{"X: 1", "User-Agent: a", "X:", "user-agent:", "X: 3"}, "Host: h|Content-Length: 0|X: 3||"},
        {{"Host: other:81", "Content-Length:"}, "Host: other:81|User-Agent: FetchWrap1||"},
        {{"Missing:"}, "Host: h|User-Agent: FetchWrap1|Content-Length: 0||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.front());
        TLineList head;
        for (const char* l : {"GET / HTTP/1.0", "Host: h", "User-Agent: FetchWrap1", "Content-Length: 0", ""}) head.Add(l);
        ApplyHeaderEdits(head, edits(c.texts), false);
        std::string shown;
        // Starts at 1 to leave out the request line. The head's closing empty line adds a lone
        // "|", so a result ending in "||" shows that added lines went before it.
        for (int i = 1; i < head.Count(); ++i) shown += head[i] + "|";
        EXPECT_EQ(shown, c.head);
    }
}

// Credentials go only to the typed URL's scheme, host and port; the custom Host only to its host.
TEST(CredentialScope, SameSchemeHostAndPortOnly) {
    // Both URLs are compared as parsed: ":80" equals no port for http, user and password do not
    // count, and 0x7f.1 is 127.0.0.1. Port 443 on http matches https in host and port but not in
    // scheme, so only the host column is true.
    const struct {
        const char* url;
        const char* typed;
        bool origin;
        bool host;
    } cases[] = {
        {"http://a.test/x", "http://a.test/", true, true},
        {"http://A.TEST:80/x?q", "http://a.test/", true, true},
        {"http://user:pw@a.test/", "http://a.test/", true, true},
        {"http://a.test:8080/", "http://a.test/", false, true},
        {"http://a.test:8080/", "http://a.test:8080/", true, true},
        {"http://a.test/", "https://a.test/", false, true},
        {"http://a.test:443/", "https://a.test/", false, true},
        {"https://a.test:443/", "https://a.test/", true, true},
        {"http://b.test/", "http://a.test/", false, false},
        {"http://127.0.0.1/", "http://[::1]/", false, false},
        {"http://0x7f.1/", "http://127.0.0.1/", true, true},
        {"not a url", "http://a.test/", false, false},
    };
    // Two edits, so the count shows what was dropped: 2 when the hosts match, 1 when Host is taken
    // out.
    const std::vector<THeaderEdit> edits = {{"Host", "custom", false, ""}, {"X-A", "1", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " / " + c.typed);
        EXPECT_EQ(c.origin, SameOrigin(c.url, c.typed));
        // Must agree with SameOrigin on each row. A URL that cannot be read matches nothing, so it
        // gets no credentials.
        EXPECT_EQ(c.origin, CredentialsGoTo(c.url, c.typed));
        const std::vector<THeaderEdit> kept = HostEditsForTypedHost(edits, c.url, c.typed);
        ASSERT_EQ(c.host ? 2u : 1u, kept.size());
        EXPECT_EQ("X-A", kept.back().Name);
    }
}

}  // namespace
}  // namespace hopcheck
