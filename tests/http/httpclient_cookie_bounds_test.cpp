// SPDX-License-Identifier: MIT
// The cookies a client keeps are bounded as browsers bound them: at most 50 per host (the
// oldest dropped first), none over 4096 bytes, and a Cookie line within the head line limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

// Set-Cookie lines for names Prefix0 .. Prefix(Count-1), each value Value.
std::string SetCookies(const std::string& Prefix, int From, int Count, const std::string& Value = "v") {
    std::string out;
    for (int i = From; i < From + Count; ++i) out += "Set-Cookie: " + Prefix + std::to_string(i) + "=" + Value + "\r\n";
    return out;
}

std::string Response(const std::string& SetCookieLines) {
    return "HTTP/1.0 200 OK\r\n" + SetCookieLines + "Content-Length: 0\r\n\r\n";
}

// One exchange with Http against a peer that answers Answer; the request it received.
std::string Exchange(THTTPSend& Http, TLoopbackPeer& Peer, const std::string& Answer) {
    Peer.Accept().ReadUntil("\r\n\r\n").Send(Answer).Close();
    Peer.Start();
    Http.ResetRequest();
    EXPECT_TRUE(Http.PerformRequest("GET", UrlOf(Peer))) << Http.Sock().LastErrorText();
    EXPECT_TRUE(Peer.Wait(5000));
    return Peer.Received();
}

std::vector<std::string> Names(const TLineList& Cookies) {
    std::vector<std::string> out;
    for (int i = 0; i < Cookies.Count(); ++i) out.push_back(TextBefore(Cookies[i], "="));
    return out;
}

std::vector<std::string> Sequence(const std::string& Prefix, int From, int Count) {
    std::vector<std::string> out;
    for (int i = From; i < From + Count; ++i) out.push_back(Prefix + std::to_string(i));
    return out;
}

TEST(HttpCookieBounds, AHostKeepsFiftyTheOldestGoFirst) {
    const struct {
        const char* Name;
        std::vector<int> PerResponse;  // new cookies in each response, numbered on
        int FirstKept;
    } cases[] = {
        {"fifty in one response", {50}, 0},
        {"sixty in one response", {60}, 10},
        {"thirty and thirty", {30, 30}, 10},
        {"a thousand over three responses", {990, 5, 5}, 950},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto http = ShortClient();
        int next = 0;
        for (const int count : c.PerResponse) {
            TLoopbackPeer peer;
            Exchange(*http, peer, Response(SetCookies("c", next, count)));
            next += count;
        }
        EXPECT_EQ(Names(http->Cookies()), Sequence("c", c.FirstKept, next - c.FirstKept));
    }
}

// A cookie replaced keeps its place: it is not new, so the oldest others stay.
TEST(HttpCookieBounds, AReplacedCookieIsNoNewOne) {
    auto http = ShortClient();
    {
        TLoopbackPeer peer;
        Exchange(*http, peer, Response(SetCookies("c", 0, 50)));
    }
    {
        TLoopbackPeer peer;
        Exchange(*http, peer, Response("Set-Cookie: c7=again\r\nSet-Cookie: c3=\r\n" + SetCookies("d", 0, 1)));
    }
    std::vector<std::string> expected = Sequence("c", 0, 50);
    expected.erase(expected.begin() + 3);
    expected.push_back("d0");
    EXPECT_EQ(Names(http->Cookies()), expected);
    EXPECT_EQ(http->Cookies()[6], "c7=again");
}

TEST(HttpCookieBounds, EachHostHasItsOwnFifty) {
    auto http = ShortClient();
    TLoopbackPeer v4;
    Exchange(*http, v4, Response(SetCookies("a", 0, 50)));
    TLoopbackPeer v6(true);
    Exchange(*http, v6, Response(SetCookies("b", 0, 60)));
    std::vector<std::string> expected = Sequence("a", 0, 50);
    for (const std::string& b : Sequence("b", 10, 50)) expected.push_back(b);
    EXPECT_EQ(Names(http->Cookies()), expected);
}

// 4096 bytes of name, value and attributes are taken; one more is not.
TEST(HttpCookieBounds, ACookieOver4096BytesIsNotTaken) {
    const std::string attributes = "; Path=/; Max-Age=60";
    const auto cookieOf = [&attributes](const std::string& Name, size_t Size) {
        const size_t value = Size - Name.size() - 1 - attributes.size();
        return "Set-Cookie: " + Name + "=" + std::string(value, 'v') + attributes + "\r\n";
    };
    auto http = ShortClient();
    TLoopbackPeer peer;
    Exchange(*http, peer, Response(cookieOf("fits", 4096) + cookieOf("over", 4097) + "Set-Cookie: small=1\r\n"));
    EXPECT_EQ(Names(http->Cookies()), (std::vector<std::string>{"fits", "small"}));
}

// Fifty cookies of 4 KB: the Cookie line sent stays within the head line limit, leaving out
// those that would pass it, and the server's limit is never the client's problem.
TEST(HttpCookieBounds, TheCookieLineStaysWithinTheLineLimit) {
    auto http = ShortClient();
    {
        TLoopbackPeer peer;
        Exchange(*http, peer, Response(SetCookies("big", 0, 50, std::string(4000, 'x'))));
    }
    ASSERT_EQ(http->Cookies().Count(), 50);
    TLoopbackPeer peer;
    const std::string request = Exchange(*http, peer, Response(""));
    const size_t at = request.find("\r\nCookie: ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
    EXPECT_LE(line.size(), HttpHeadLineLimit);
    // As many as fit: each "bigN=" and 4000 bytes, joined by "; ".
    EXPECT_GT(line.size(), HttpHeadLineLimit - 4100);
    EXPECT_EQ(0u, line.find("Cookie: big0="));
}

}  // namespace
}  // namespace hopcheck::test
