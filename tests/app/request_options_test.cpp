// SPDX-License-Identifier: MIT
// The request header options: a -H text parsed into an edit, and the edits applied to a
// request head, sparing the credentials of the first host on other hosts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/requestoptions.h"
#include "util/linelist.h"

namespace hopcheck {
namespace {

TEST(RequestOptions, HeaderOptionsParse) {
    struct TCase {
        std::string text;
        bool ok;
        std::string name;
        std::string value;
        bool remove;
    };
    const TCase cases[] = {
        {"X-Test: one two ", true, "X-Test", "one two", false},
        {"X-Test:value", true, "X-Test", "value", false},
        {"X-Test:", true, "X-Test", "", true},
        {"X-Test:   ", true, "X-Test", "", true},
        {"X-Tab: a\tb", true, "X-Tab", "a\tb", false},
        {"NoColon", false, "", "", false},
        {": value", false, "", "", false},
        {"Bad Name: v", false, "", "", false},
        {"X: a\r\nInjected: 1", false, "", "", false},
        {"X: \x1b[2J", false, "", "", false},
        {"X\x01: v", false, "", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        THeaderEdit edit;
        std::string why;
        ASSERT_EQ(ParseHeaderEdit(c.text, edit, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(edit.Name, c.name);
        EXPECT_EQ(edit.Value, c.value);
        EXPECT_EQ(edit.Remove, c.remove);
    }
}

TEST(RequestOptions, EditsReplaceAddAndRemoveAndSpareOtherHosts) {
    const auto head = [] {
        TLineList lines;
        for (const char* l : {"GET / HTTP/1.0", "Host: h", "Cookie: own=1", "Authorization: Basic b3du",
                              "User-Agent: FetchWrap1", "Content-Length: 0"})
            lines.Add(l);
        return lines;
    };
    const std::vector<THeaderEdit> edits = {{"user-agent", "mine", false},
                                            {"Content-Length", "", true},
                                            {"X-New", "1", false},
                                            {"Cookie", "custom=2", false},
                                            {"Authorization", "Basic Y3VzdG9t", false}};
    TLineList same = head();
    ApplyHeaderEdits(same, edits, false);
    EXPECT_EQ(same.Text(),
              "GET / HTTP/1.0\r\nHost: h\r\nCookie: custom=2\r\nAuthorization: Basic Y3VzdG9t\r\nuser-agent: mine\r\n"
              "X-New: 1\r\n");
    TLineList other = head();
    ApplyHeaderEdits(other, edits, true);
    EXPECT_EQ(other.Text(),
              "GET / HTTP/1.0\r\nHost: h\r\nCookie: own=1\r\nAuthorization: Basic b3du\r\nuser-agent: mine\r\n"
              "X-New: 1\r\n");
    // A second line of a replaced name goes; an added line stays before the head's empty line.
    TLineList twice;
    for (const char* l : {"GET / HTTP/1.0", "X-A: 1", "X-A: 2", ""}) twice.Add(l);
    ApplyHeaderEdits(twice, {{"X-A", "3", false}, {"X-B", "4", false}}, false);
    EXPECT_EQ(twice.Text(), "GET / HTTP/1.0\r\nX-A: 3\r\nX-B: 4\r\n\r\n");
}

}  // namespace
}  // namespace hopcheck
