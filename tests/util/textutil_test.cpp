// SPDX-License-Identifier: MIT
// The shared text helpers, the Base64 encoder, the tick arithmetic, the line list and the
// memory stream.
#include <gtest/gtest.h>

#include "util/linelist.h"
#include "util/stream.h"
#include "util/textcode.h"
#include "util/textutil.h"
#include "util/ticks.h"

namespace hopcheck {
namespace {

TEST(TextCut, BeforeAfterAndToken) {
    EXPECT_EQ(TextBefore("a:b:c", ":"), "a");
    EXPECT_EQ(TextAfter("a:b:c", ":"), "b:c");
    EXPECT_EQ(TextBefore("abc", ":"), "abc");
    EXPECT_EQ(TextAfter("abc", ":"), "abc");
    std::string rest = "  one , two ,three";
    EXPECT_EQ(TakeToken(rest, ","), "one");
    EXPECT_EQ(rest, "two ,three");
    EXPECT_EQ(TakeToken(rest, ","), "two");
    EXPECT_EQ(TakeToken(rest, ","), "three");
    EXPECT_EQ(rest, "");
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"user:pass", "dXNlcjpwYXNz"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeBase64Text(c.first), c.second) << c.first;
    EXPECT_EQ(EncodeBase64Text(std::string("\xff\x00\xfe", 3)), "/wD+");
}

TEST(Literals, IPv4) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true}, {"0.0.0.0", true},  {"255.255.255.255", true}, {"001.002.003.004", true},
        {"256.0.0.1", false}, {"1.2.3", false},  {"1.2.3.4.5", false},      {"1..3.4", false},
        {"a.b.c.d", false},  {"", false},       {"1.2.3.-4", false},       {"::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIPv4Literal(c.first), c.second) << c.first;
}

TEST(Literals, IPv6) {
    const std::pair<const char*, bool> cases[] = {
        {"::1", true},        {"fe80::1%4", true},   {"2001:db8::8:800:200c:417a", true},
        {"cafe", true},       {"80", true},          {"1:2:3:4:5:6:7:8", true},
        {"1::", false},       {"::", false},         {"1::2::3", false},
        {"127.0.0.1", false}, {"fe80::1%eth0", false}, {"1:2:3:4:5:6:7:8:9", false},
        {"12345::1", false},  {"", false},           {"g::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIPv6Literal(c.first), c.second) << c.first;
}

TEST(Numbers, ReadAsNumber) {
    EXPECT_EQ(StrToIntDef("123", -1), 123);
    EXPECT_EQ(StrToIntDef("  -42", 0), -42);
    EXPECT_EQ(StrToIntDef("$1A", 0), 26);
    EXPECT_EQ(StrToIntDef("x1a", 0), 26);
    EXPECT_EQ(StrToIntDef("0x10", 0), 16);
    EXPECT_EQ(StrToIntDef("12a", -1), -1);
    EXPECT_EQ(StrToIntDef("", -1), -1);
    EXPECT_EQ(StrToIntDef("2147483648", -1), -1);
    EXPECT_EQ(StrToIntDef("-2147483648", 0), INT32_MIN);
    EXPECT_EQ(HexToIntDef("1a", 0), 26);
    EXPECT_EQ(HexToIntDef("zz", 0), 0);
    EXPECT_EQ(HexToIntDef("80000000", 0), 0);
}

TEST(Url, SplitTable) {
    struct Case {
        const char* url;
        const char *protocol, *user, *password, *host, *port, *path, *params, *uri;
    };
    const Case cases[] = {
        {"http://example.test/a/b?x=1", "http", "", "", "example.test", "80", "/a/b", "x=1", "/a/b?x=1"},
        {"https://example.test", "https", "", "", "example.test", "443", "/", "", "/"},
        {"http://u:p@h:8080/x", "http", "u", "p", "h", "8080", "/x", "", "/x"},
        {"http://u@h/x@y", "http", "u", "", "h", "80", "/x@y", "", "/x@y"},
        {"http://h/x@y", "http", "", "", "h", "80", "/x@y", "", "/x@y"},
        {"http://[::1]:8080/p", "http", "", "", "::1", "8080", "/p", "", "/p"},
        {"http://[::1/p", "http", "", "", "::1", "80", "/p", "", "/p"},
        {"/index", "http", "", "", "localhost", "80", "/index", "", "/index"},
        {"server", "http", "", "", "server", "80", "/", "", "/"},
        {"ftp://f", "ftp", "", "", "f", "21", "/", "", "/"},
        // The authority ends at the first "/", "?" or "#"; "@" after it is no user part.
        {"http://h?x", "http", "", "", "h", "80", "/", "x", "/?x"},
        {"http://h:81?x=1/y", "http", "", "", "h", "81", "/", "x=1/y", "/?x=1/y"},
        {"http://a.test#@b.test/", "http", "", "", "a.test", "80", "/", "", "/"},
        {"http://a.test?@b.test/", "http", "", "", "a.test", "80", "/", "@b.test/", "/?@b.test/"},
        {"http://u@h?q@r", "http", "u", "", "h", "80", "/", "q@r", "/?q@r"},
        // The fragment never reaches the request target.
        {"http://h/p#frag", "http", "", "", "h", "80", "/p", "", "/p"},
        {"http://h/p?q#f?g", "http", "", "", "h", "80", "/p", "q", "/p?q"},
        {"http://h#f/x", "http", "", "", "h", "80", "/", "", "/"},
        {"http://[::1]:8080#f", "http", "", "", "::1", "8080", "/", "", "/"},
    };
    for (const Case& c : cases) {
        const TUrlParts p = SplitUrl(c.url);
        EXPECT_EQ(p.Protocol, c.protocol) << c.url;
        EXPECT_EQ(p.User, c.user) << c.url;
        EXPECT_EQ(p.Password, c.password) << c.url;
        EXPECT_EQ(p.Host, c.host) << c.url;
        EXPECT_EQ(p.Port, c.port) << c.url;
        EXPECT_EQ(p.Path, c.path) << c.url;
        EXPECT_EQ(p.Parameters, c.params) << c.url;
        EXPECT_EQ(p.RequestUri, c.uri) << c.url;
    }
}

TEST(Ticks, SpanAcrossTheWrap) {
    EXPECT_EQ(TickSpan(5, 5), 0u);
    EXPECT_EQ(TickSpan(5, 9), 4u);
    EXPECT_EQ(TickSpan(0xFFFFFFF0u, 0x10u), 0x20u);
    EXPECT_EQ(TickSpan(9, 5), 4u);  // went backwards without a wrap
}

TEST(LineList, NameValueAndText) {
    TLineList l;
    l.Add("a=1");
    l.Add("B=2");
    l.Insert(0, "first");
    EXPECT_EQ(l.Text(), "first\r\na=1\r\nB=2\r\n");
    EXPECT_EQ(l.IndexOfName("b"), 2);
    l.SetValue("b", "3");
    EXPECT_EQ(l[2], "b=3");
    l.SetValue("c", "4");
    EXPECT_EQ(l[3], "c=4");
    l.SetValue("A", "");
    EXPECT_EQ(l.Joined("; "), "first; b=3; c=4");
}

TEST(MemoryStream, WriteReadSeek) {
    TMemoryStream s;
    AppendTextToStream(s, "hello");
    AppendTextToStream(s, " world");
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Position(), 11);
    s.SeekToStart();
    char buf[5];
    EXPECT_EQ(s.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    s.SetPosition(6);
    AppendTextToStream(s, "W");
    EXPECT_EQ(s.Text(), "hello World");
    char* room = s.WriteSpace(3);
    room[0] = 'x';
    EXPECT_EQ(s.Size(), 11);  // nothing counts before the commit
    s.CommitWrite(0);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
}

TEST(MemoryStream, LargeContentSurvivesGrowthAndShrinking) {
    // Past a few MiB the buffer moves to memory of its own; the bytes must come along.
    TMemoryStream s;
    std::string piece(65535, '\0');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 + 7);
    const int pieces = 200;  // about 12.5 MiB: several growths on the mapped path
    for (int i = 0; i < pieces; ++i) {
        piece[0] = static_cast<char>(i);
        AppendTextToStream(s, piece);
    }
    ASSERT_EQ(s.Size(), static_cast<int64_t>(piece.size()) * pieces);
    for (int i = 0; i < pieces; i += 37) {
        piece[0] = static_cast<char>(i);
        EXPECT_EQ(std::string(s.Data() + static_cast<size_t>(i) * piece.size(), piece.size()), piece) << i;
    }
    s.SetSize(10);
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Position(), 10);
    s.SetSize(3 << 20);  // grows again with zeros
    EXPECT_EQ(s.Data()[(3 << 20) - 1], 0);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    AppendTextToStream(s, "again");
    EXPECT_EQ(s.Text(), "again");
}

}  // namespace
}  // namespace hopcheck
