// SPDX-License-Identifier: MIT
// The hop record on its own: the credentials its heads and URLs keep masked, URL comparison,
// and the search for a named redirect loop in a chain of records.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/hops/hoprecord.h"
#include "tests/app/hop_fixture.h"
#include "util/linelist.h"

namespace hopcheck {
namespace {

using test::Hop;

TEST(HopRecord, CredentialsInAHeadAreMasked) {
    struct TCase {
        std::string in;
        std::string out;
    };
    const TCase masks[] = {
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
        {"proxy-authorization:Basic dXNlcjpwYXNz", "proxy-authorization: Basic ***"},
        {"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
        {"Authorization: sekrit", "Authorization: ***"},  // one word is all secret
        {"X-Authorization: Basic abc", "X-Authorization: Basic abc"},
        {"Cookie: a=b", "Cookie: a=b"},
    };
    for (const TCase& c : masks) {
        TLineList head;
        head.Add(c.in);
        EXPECT_EQ(MaskedHeadText(head), std::string(c.out) + "\r\n") << c.in;
    }
}

// A record keeps whole lines up to its limit, a first line longer than it cut short, and
// says whether anything was left out.
TEST(HopRecord, AHeadIsKeptUpToTheLimit) {
    const auto head = [](std::initializer_list<std::string> Lines) {
        TLineList list;
        for (const std::string& l : Lines) list.Add(l);
        return list;
    };
    const struct {
        const char* name;
        TLineList head;
        bool mask;
        size_t limit;
        std::string text;
        bool truncated;
    } cases[] = {
        {"under", head({"HTTP/1.1 200 OK", "A: 1", ""}), false, 100, "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", false},
        {"exactly at", head({"HTTP/1.1 200 OK", "A: 1", ""}), false, 25, "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", false},
        {"one byte over", head({"HTTP/1.1 200 OK", "A: 1", ""}), false, 24, "HTTP/1.1 200 OK\r\nA: 1\r\n", true},
        {"whole lines only", head({"HTTP/1.1 200 OK", "A: 12345", "B: 1", ""}), false, 22, "HTTP/1.1 200 OK\r\n", true},
        {"a first line over the limit", head({"HTTP/1.1 200 " + std::string(50, 'x'), ""}), false, 12, "HTTP/1.1 2\r\n", true},
        {"masked before it is measured", head({"GET / HTTP/1.0", "Authorization: Basic " + std::string(40, 'a')}), true,
         48, "GET / HTTP/1.0\r\nAuthorization: Basic ***\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool truncated = !c.truncated;
        EXPECT_EQ(KeptHeadText(c.head, c.mask, c.limit, truncated), c.text);
        EXPECT_EQ(truncated, c.truncated);
        EXPECT_LE(KeptHeadText(c.head, c.mask, c.limit, truncated).size(), c.limit);
    }
}

TEST(HopRecord, UrlPasswordsAreMasked) {
    const std::pair<std::string, std::string> urls[] = {
        {"http://user:secret@h/p", "http://user:***@h/p"},
        {"http://user@h/p", "http://user@h/p"},
        {"http://h/p?a=b@c:d", "http://h/p?a=b@c:d"},  // an @ past the authority is no user part
        {"https://u:p:q@h:8443/", "https://u:***@h:8443/"},
        {"/relative", "/relative"},
    };
    for (const auto& [in, out] : urls) EXPECT_EQ(UrlWithoutPassword(in), out) << in;
}

TEST(HopLoops, UrlsCompareWithoutCaseOfSchemeAndHostDefaultPortOrFragment) {
    struct TCase {
        const char* a;
        const char* b;
        bool same;
    };
    const TCase cases[] = {
        {"HTTP://Example.COM/a", "http://example.com/a", true},
        {"http://example.com:80/a", "http://example.com/a", true},
        {"https://example.com:443/a", "https://example.com/a", true},
        {"http://example.com/a#top", "http://example.com/a", true},
        {"http://[::1]:80/a", "http://[::1]/a", true},
        {"http://example.com/A", "http://example.com/a", false},        // the path keeps its case
        {"http://example.com:443/a", "http://example.com/a", false},    // not http's default
        {"https://example.com/a", "http://example.com/a", false},
        {"http://example.com/a?x=1", "http://example.com/a?x=2", false},
        {"http://user@example.com/a", "http://example.com/a", false},
        // Spellings of one href.
        {"http://example.com/a/./b/../c", "http://example.com/a/c", true},
        {"http://example.com/a b", "http://example.com/a%20b", true},
        {"http://0x7f.1/", "http://127.0.0.1/", true},
        {"http://example.com\\a", "http://example.com/a", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ComparableUrl(c.a) == ComparableUrl(c.b), c.same);
    }
}

TEST(HopLoops, ALoopThatReachesTheBoundIsNamed) {
    const std::string a = "http://h/a", b = "http://h/b";
    // A -> B -> A -> B ... up to the bound: the first return is hop 1 back to hop 0.
    std::vector<THopRecord> hops = {Hop(a, b), Hop(b, "HTTP://H:80/a#x"), Hop(a, b), Hop(b, a)};
    hops.back().Redirect.Error = LP_Bound;
    const auto loop = FindRedirectLoop(hops, FR_TooManyRedirects);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->From, 1);
    EXPECT_EQ(loop->To, 0);
    EXPECT_EQ(loop->Urls, (std::vector<std::string>{a, b}));

    // A hop that redirects to itself.
    std::vector<THopRecord> self = {Hop("http://h/x", "http://h/y"), Hop("http://h/y", "http://h/y"),
                                    Hop("http://h/y", "http://h/y")};
    self.back().Redirect.Error = LP_Bound;
    const auto selfLoop = FindRedirectLoop(self, FR_TooManyRedirects);
    ASSERT_TRUE(selfLoop);
    EXPECT_EQ(selfLoop->From, 1);
    EXPECT_EQ(selfLoop->To, 1);
    EXPECT_EQ(selfLoop->Urls, (std::vector<std::string>{"http://h/y"}));
}

TEST(HopLoops, NoLoopWithoutTheBoundOrWithoutAReturn) {
    // A chain that revisits A and then ends with 200.
    const std::vector<THopRecord> revisit = {Hop("http://h/a", "http://h/b"), Hop("http://h/b", "http://h/a"),
                                             Hop("http://h/a", std::nullopt)};
    EXPECT_FALSE(FindRedirectLoop(revisit, FR_Ok));
    // The bound reached along a chain that never returns.
    std::vector<THopRecord> straight = {Hop("http://h/1", "http://h/2"), Hop("http://h/2", "http://h/3")};
    straight.back().Redirect.Error = LP_Bound;
    EXPECT_FALSE(FindRedirectLoop(straight, FR_TooManyRedirects));
}

}  // namespace
}  // namespace hopcheck
