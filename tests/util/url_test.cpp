// SPDX-License-Identifier: MIT
// The URL parser: its parts, the exact text it gives back, and the masked, comparable and
// "@"-encoded forms built on it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/textutil.h"
#include "util/url.h"

namespace hopcheck {
namespace {

// A part as the tables write it: nullptr for an absent part.
std::optional<std::string> Want(const char* Text) {
    return Text ? std::optional<std::string>(Text) : std::nullopt;
}
std::optional<std::string> Part(bool Present, const std::string& Text) {
    return Present ? std::optional<std::string>(Text) : std::nullopt;
}

TEST(UrlParse, AuthorityParts) {
    struct Case {
        const char* url;
        const char *user, *password, *host, *hostName, *port;
    };
    const Case cases[] = {
        // The user part ends at the last "@" before the authority's end.
        {"http://u:p@evil.invalid@127.0.0.1:9/", "u", "p@evil.invalid", "127.0.0.1", "127.0.0.1", "9"},
        {"http://a@b@c@h:1/p?q@r#f@g", "a@b@c", nullptr, "h", "h", "1"},
        {"http://[a@b]/", "[a", nullptr, "b]", "b]", nullptr},
        // User and password split at the user part's first ":".
        {"http://u:p:q@h", "u", "p:q", "h", "h", nullptr},
        {"http://u:@h", "u", "", "h", "h", nullptr},
        {"http://:p@h", "", "p", "h", "h", nullptr},
        {"http://@h", "", nullptr, "h", "h", nullptr},
        {"http://u@h", "u", nullptr, "h", "h", nullptr},
        // An IPv6 literal keeps its brackets in Host; its colons are no port's.
        {"http://[::1]:8080/p", nullptr, nullptr, "[::1]", "::1", "8080"},
        {"http://[::1]/p", nullptr, nullptr, "[::1]", "::1", nullptr},
        {"http://u:p@[fe80::1%4]:/", "u", "p", "[fe80::1%4]", "fe80::1%4", ""},
        {"http://[::1", nullptr, nullptr, "[::1", "::1", nullptr},
        {"http://[::1]x", nullptr, nullptr, "[::1]x", "::1", nullptr},
        {"http://[::1]:80:90", nullptr, nullptr, "[::1]:80", "::1", "90"},
        // Otherwise the port follows the last ":".
        {"http://h:/", nullptr, nullptr, "h", "h", ""},
        {"http://h:1:2/", nullptr, nullptr, "h:1", "h:1", "2"},
        {"http://h[:1/", nullptr, nullptr, "h[", "h[", "1"},
        {"http://:80", nullptr, nullptr, "", "", "80"},
        {"http://", nullptr, nullptr, "", "", nullptr},
        // The authority ends at the first "/", "?" or "#", or with the text.
        {"http://h?x@y:1", nullptr, nullptr, "h", "h", nullptr},
        {"http://h#u@y:1", nullptr, nullptr, "h", "h", nullptr},
        {"http://u@h:81", "u", nullptr, "h", "h", "81"},
        // Without a scheme the text begins with the authority.
        {"u:p@h:8080/x", "u", "p", "h", "h", "8080"},
        {"server", nullptr, nullptr, "server", "server", nullptr},
        {"/index", nullptr, nullptr, "", "", nullptr},
    };
    for (const Case& c : cases) {
        const TUrlAuthority a = ParseUrl(c.url).Authority;
        EXPECT_EQ(Part(a.HasUser, a.User), Want(c.user)) << c.url;
        EXPECT_EQ(Part(a.HasPassword, a.Password), Want(c.password)) << c.url;
        EXPECT_EQ(a.Host, c.host) << c.url;
        EXPECT_EQ(a.HostName(), c.hostName) << c.url;
        EXPECT_EQ(Part(a.HasPort, a.Port), Want(c.port)) << c.url;
    }
}

TEST(UrlParse, BracketedHost) {
    const std::pair<const char*, bool> cases[] = {
        {"[::1]", true}, {"[v1.x]", true}, {"[]", true},     {"[::1", false},
        {"[::1]x", false}, {"[a]b]", false}, {"::1", false}, {"", false},
    };
    for (const auto& c : cases) {
        TUrlAuthority a;
        a.Host = c.first;
        EXPECT_EQ(a.HostIsBracketed(), c.second) << c.first;
    }
}

TEST(UrlParse, SchemePathQueryFragment) {
    struct Case {
        const char* url;
        const char *scheme, *host, *path, *query, *fragment;
    };
    const Case cases[] = {
        {"http://h", "http", "h", "", nullptr, nullptr},
        {"http://h/", "http", "h", "/", nullptr, nullptr},
        {"http://h?", "http", "h", "", "", nullptr},
        {"http://h#", "http", "h", "", nullptr, ""},
        {"http://h?#", "http", "h", "", "", ""},
        {"http://h/a/b?x=1&y#top", "http", "h", "/a/b", "x=1&y", "top"},
        {"http://h/p#f?g", "http", "h", "/p", nullptr, "f?g"},
        {"http://h/p?q?r/s#f#g", "http", "h", "/p", "q?r/s", "f#g"},
        {"HTTPS+x.y-1://h", "HTTPS+x.y-1", "h", "", nullptr, nullptr},
        // No scheme: none before "://", or no "://" right after one.
        {"1http://h/", nullptr, "1http:", "//h/", nullptr, nullptr},
        {"ht_tp://h/", nullptr, "ht_tp:", "//h/", nullptr, nullptr},
        {"http:/h", nullptr, "http:", "/h", nullptr, nullptr},
        {"h/p?next=http://x", nullptr, "h", "/p", "next=http://x", nullptr},
        {"//h/p", nullptr, "", "//h/p", nullptr, nullptr},
        {"", nullptr, "", "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const TUrl u = ParseUrl(c.url);
        EXPECT_EQ(Part(u.HasScheme, u.Scheme), Want(c.scheme)) << c.url;
        EXPECT_TRUE(u.HasAuthority) << c.url;
        EXPECT_EQ(u.BareAuthority, !u.HasScheme) << c.url;
        EXPECT_EQ(u.Authority.Text(), c.host) << c.url;
        EXPECT_EQ(u.Path, c.path) << c.url;
        EXPECT_EQ(Part(u.HasQuery, u.Query), Want(c.query)) << c.url;
        EXPECT_EQ(Part(u.HasFragment, u.Fragment), Want(c.fragment)) << c.url;
    }
}

TEST(UrlParse, Reference) {
    struct Case {
        const char* reference;
        const char *scheme, *authority, *path, *query, *fragment;
    };
    const Case cases[] = {
        {"http://u@a@h:1/p?q#f", "http", "u@a@h:1", "/p", "q", "f"},
        {"//h/p", nullptr, "h", "/p", nullptr, nullptr},
        {"//", nullptr, "", "", nullptr, nullptr},
        {"mailto:x@y", "mailto", nullptr, "x@y", nullptr, nullptr},
        {"http:h/p", "http", nullptr, "h/p", nullptr, nullptr},
        {"1x:y", nullptr, nullptr, "1x:y", nullptr, nullptr},
        {"/p?q", nullptr, nullptr, "/p", "q", nullptr},
        {"../a", nullptr, nullptr, "../a", nullptr, nullptr},
        {"?", nullptr, nullptr, "", "", nullptr},
        {"#f", nullptr, nullptr, "", nullptr, "f"},
        {"", nullptr, nullptr, "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const TUrl u = ParseUrlReference(c.reference);
        EXPECT_EQ(Part(u.HasScheme, u.Scheme), Want(c.scheme)) << c.reference;
        EXPECT_EQ(Part(u.HasAuthority, u.Authority.Text()), Want(c.authority)) << c.reference;
        EXPECT_FALSE(u.BareAuthority) << c.reference;
        EXPECT_EQ(u.Path, c.path) << c.reference;
        EXPECT_EQ(Part(u.HasQuery, u.Query), Want(c.query)) << c.reference;
        EXPECT_EQ(Part(u.HasFragment, u.Fragment), Want(c.fragment)) << c.reference;
    }
    // The authority of a reference is split by the same rule.
    const TUrlAuthority a = ParseUrlReference("//u:p@x@[::1]:8/").Authority;
    EXPECT_EQ(a.User, "u");
    EXPECT_EQ(a.Password, "p@x");
    EXPECT_EQ(a.Host, "[::1]");
    EXPECT_EQ(a.Port, "8");
}

TEST(UrlParse, TextGivesBackTheInputExactly) {
    std::vector<std::string> inputs = {
        "http://u:p@evil.invalid@127.0.0.1:9/",
        "http://a@b@c@h:1/p?q@r#f@g",
        "HTTPS://U:@[FE80::1%4]:/a/../b?#",
        "://", ":", "@", "[", "]", "?", "#", "/", "//", "///", ":@:@", "[@]:[@]",
        "http://[::1]:80:90?#?#",
        "x:y://z",
        "mailto:a@b",
        "http:\\\\h\\p",
        " http://h /p ",
        std::string("http://h\0/p\0?\0#\0", 16),
        "\xff\xfe://\x80@\xc3\xa9:1/\x7f",
        "http://%40:%3A@h/%2F?%23#%",
    };
    // Every text of up to five bytes drawn from the delimiters, a letter and two odd bytes.
    const std::string alphabet = std::string(":/?#@[]a\xff", 9) + std::string(1, '\0');
    std::vector<std::string> level = {""};
    for (int length = 1; length <= 5; ++length) {
        std::vector<std::string> next;
        next.reserve(level.size() * alphabet.size());
        for (const std::string& text : level)
            for (const char c : alphabet) next.push_back(text + c);
        inputs.insert(inputs.end(), next.begin(), next.end());
        level.swap(next);
    }
    int failures = 0;
    for (const std::string& text : inputs) {
        const TUrl url = ParseUrl(text);
        const TUrl reference = ParseUrlReference(text);
        const bool same = url.Text() == text && reference.Text() == text &&
                          SplitAuthority(url.Authority.Text()).Text() == url.Authority.Text();
        EXPECT_TRUE(same) << "[" << text << "]";
        // The host never holds an "@": the user part takes them all.
        EXPECT_EQ(url.Authority.Host.find('@'), std::string::npos) << "[" << text << "]";
        if (!same && ++failures > 10) break;
    }
}

TEST(UrlForms, PasswordMasked) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://u:p@h/", "http://u:***@h/"},
        {"http://u:p@evil.invalid@127.0.0.1:9/", "http://u:***@127.0.0.1:9/"},
        {"https://u:p:q@[::1]:8443/p?q#f", "https://u:***@[::1]:8443/p?q#f"},
        {"HTTP://A:B@H", "HTTP://A:***@H"},
        {"http://u:@h", "http://u:***@h"},
        {"http://:p@h", "http://:***@h"},
        {"u:p@h/x", "u:***@h/x"},
        // No password: as it stands.
        {"http://u@h/x:y@z", "http://u@h/x:y@z"},
        {"http://u@p@h", "http://u@p@h"},
        {"http://h/?u:p@x#v:w@y", "http://h/?u:p@x#v:w@y"},
        {"http://h:8/", "http://h:8/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlWithPasswordMasked(c.first), c.second) << c.first;
}

TEST(UrlForms, Comparable) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://Example.TEST:80/A?B#C", "http://example.test/A?B"},
        {"https://h:443/", "https://h/"},
        {"HtTpS://h:443", "https://h/"},
        {"https://h:80/", "https://h:80/"},
        {"http://h:443/", "http://h:443/"},
        {"http://h:080/", "http://h/"},
        // Another scheme is not parsed: only its fragment goes.
        {"ftp://H:21/#x", "ftp://H:21/"},
        {"http://h:/", "http://h/"},
        // The user part, path and query keep their case; the host after the last "@" loses it.
        {"http://U:P@H/P?Q", "http://U:P@h/P?Q"},
        {"http://u@A@H:80/x", "http://u%40A@h/x"},
        {"http://[FE80::1]:80/", "http://[fe80::1]/"},
        // Two spellings of one URL compare equal.
        {"http://h/a/./b/../c d", "http://h/a/c%20d"},
        {"http://h/p#", "http://h/p"},
        {"http://h#f/x?y", "http://h/"},
        {"http://h?x#", "http://h/?x"},
        // Without a scheme only the fragment goes.
        {"Server:80/Path#f", "Server:80/Path"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlComparableForm(c.first), c.second) << c.first;
}

// SplitUrl's host as ParseUrl's would read: without brackets, "localhost" for none.
std::string SplitUrlHostOf(const TUrl& Url) {
    const std::string host = Url.Authority.HostName();
    return host.empty() ? "localhost" : host;
}

TEST(UrlForms, AtEncodedUserInfoReadsTheSameHostWithSplitUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://u:p@evil.invalid@127.0.0.1:9/", "http://u:p%40evil.invalid@127.0.0.1:9/"},
        {"http://a@b@c@h:1/p?q@r#f@g", "http://a%40b%40c@h:1/p?q@r#f@g"},
        {"http://a:b@c:d@h:1/", "http://a:b%40c:d@h:1/"},
        {"http://u@x:p@y@[::1]:8080/", "http://u%40x:p%40y@[::1]:8080/"},
        {"https://u@v@[fe80::1%4]/", "https://u%40v@[fe80::1%4]/"},
        {"http://@@h/", "http://%40@h/"},
        {"u@v@h:81/x", "u%40v@h:81/x"},
        // No "@" in the user part: as it stands.
        {"http://u:p@h", "http://u:p@h"},
        {"https://[::1]:8443/a@b", "https://[::1]:8443/a@b"},
        {"http://h/?q=a@b", "http://h/?q=a@b"},
        {"http://h#@evil.invalid", "http://h#@evil.invalid"},
        {"http://h", "http://h"},
    };
    for (const auto& c : cases) {
        const TUrl original = ParseUrl(c.first);
        const std::string encoded = EncodeUserInfoAt(c.first);
        EXPECT_EQ(encoded, c.second) << c.first;
        const TUrlParts split = SplitUrl(encoded);
        EXPECT_EQ(split.Host, SplitUrlHostOf(original)) << c.first;
        if (original.Authority.HasPort) {
            EXPECT_EQ(split.Port, original.Authority.Port) << c.first;
        }
        EXPECT_EQ(ParseUrl(encoded).Authority.Host, original.Authority.Host) << c.first;
    }
}

TEST(UrlForms, AgreesWithSplitUrlOnOneAt) {
    const char* const cases[] = {
        "http://example.test/a/b?x=1",
        "https://example.test",
        "http://u:p@h:8080/x",
        "http://u:p:q@h/x",
        "http://u@h/x@y",
        "http://[::1]:8080/p",
        "http://[::1/p",
        "http://[::1]x/p",
        "http://h:/p",
        "http://@h",
        "/index",
        "server:81",
        "http://h:81?x=1/y",
        "http://a.test#@b.test/",
        "http://a.test?@b.test/",
        "http://u@h?q@r",
        "http://[::1]:8080#f",
    };
    for (const char* url : cases) {
        const TUrl parsed = ParseUrl(url);
        const TUrlParts split = SplitUrl(url);
        EXPECT_EQ(split.Host, SplitUrlHostOf(parsed)) << url;
        if (parsed.Authority.HasPort) {
            EXPECT_EQ(split.Port, parsed.Authority.Port) << url;
        }
        EXPECT_EQ(split.User, parsed.Authority.User) << url;
        EXPECT_EQ(split.Password, parsed.Authority.Password) << url;
    }
}

}  // namespace
}  // namespace hopcheck
