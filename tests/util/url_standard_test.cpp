// SPDX-License-Identifier: MIT
// The URL parser against the URL Standard's rules, a table per section: input cleanup,
// relative references, hosts, IPv4, IPv6, ports, paths, percent-encoding and IDNA.
#include <gtest/gtest.h>

#include <string>

#include "util/url_encode.h"
#include "util/url_host.h"
#include "util/url_parse.h"

namespace hopcheck {
namespace {

using namespace std::string_literals;

struct TCase {
    std::string input;
    std::string expected;  // the href, or the name of the failure
};

// Parses each input against Base ("" for none) and compares the href, or the failure's name.
void ExpectParses(const std::string& Base, const std::vector<TCase>& Cases) {
    TParsedUrl base;
    if (!Base.empty()) {
        ASSERT_EQ(ParseWebUrl(Base, nullptr, base), UE_None) << Base;
    }
    for (const TCase& c : Cases) {
        TParsedUrl url;
        const TUrlError error = ParseWebUrl(c.input, Base.empty() ? nullptr : &base, url);
        const std::string got = error == UE_None ? url.Href() : UrlErrorName(error);
        EXPECT_EQ(got, c.expected) << "input: " << c.input << "  base: " << Base;
        if (error == UE_None) {
            // An href reads back as itself.
            TParsedUrl again;
            EXPECT_EQ(ParseWebUrl(got, nullptr, again), UE_None) << got;
            EXPECT_EQ(again.Href(), got);
        }
    }
}

TEST(UrlStandard, InputIsCleanedFirst) {
    ExpectParses("", {
        {"  http://h/  ", "http://h/"},
        {"\x01\x1f http://h/x \x00"s, "http://h/x"},  // C0 controls and spaces at both ends
        {"ht\ttp://h\n/x\r", "http://h/x"},           // tab, LF and CR removed anywhere
        {"HTTP://H/", "http://h/"},
        {"http://h/a\x01" "b\x7f", "http://h/a%01b%7F"},  // inside: percent-encoded
        {"mailto:a@b", "other-scheme"},
        {"ftp://h/", "other-scheme"},
        {"file:///etc/passwd", "other-scheme"},
        {"/x", "missing-scheme-non-relative-URL"},
        {"", "missing-scheme-non-relative-URL"},
    });
}

// The examples of RFC 3986 section 5.4, as the Standard resolves them (it differs for "g:h",
// "//g" and "http:g").
TEST(UrlStandard, RelativeReferencesOfRfc3986) {
    ExpectParses("http://a/b/c/d;p?q", {
        {"g:h", "other-scheme"},  {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},           {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},    {"./", "http://a/b/c/"},        {"..", "http://a/b/"},
        {"../", "http://a/b/"},    {"../g", "http://a/b/g"},        {"../..", "http://a/"},
        {"../../", "http://a/"},   {"../../g", "http://a/g"},       {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},    {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"},       {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},    {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http://a/b/c/g"},
    });
}

TEST(UrlStandard, RelativeReferencesOfSpecialUrls) {
    ExpectParses("http://u:p@a.test:8080/x/y?q#f", {
        // A backslash is a slash: two of them start an authority.
        {"\\\\evil.test\\x", "http://evil.test/x"},
        {"/\\evil.test/", "http://evil.test/"},
        {"\\x\\y", "http://u:p@a.test:8080/x/y"},
        // The base's scheme without slashes is a relative reference; another special scheme
        // takes what follows as its authority, however many slashes.
        {"http:/example.com/", "http://u:p@a.test:8080/example.com/"},
        {"http:example.com/", "http://u:p@a.test:8080/x/example.com/"},
        {"https:example.com/", "https://example.com/"},
        {"https:///example.com/", "https://example.com/"},
        {"///h/z", "http://h/z"},
        {"//v@h:81/z", "http://v@h:81/z"},
        // The credentials and port of the base stay for a path; a query or fragment alone
        // keeps the path and (for a fragment) the query.
        {"/z", "http://u:p@a.test:8080/z"},
        {"?", "http://u:p@a.test:8080/x/y?"},
        {"#", "http://u:p@a.test:8080/x/y?q#"},
        {"#g", "http://u:p@a.test:8080/x/y?q#g"},
    });
}

TEST(UrlStandard, Hosts) {
    ExpectParses("", {
        {"http://ExAmPlE.CoM", "http://example.com/"},
        {"http://%41.test/", "http://a.test/"},        // percent-decoded first
        {"http://a%2Eb/", "http://a.b/"},
        {"http://h_x.test/", "http://h_x.test/"},
        {"http://-a-.test/", "http://-a-.test/"},
        {"http://a..b/", "http://a..b/"},
        {"http://u:p@h/", "http://u:p@h/"},
        {"http://u@v@h/", "http://u%40v@h/"},          // the last "@" ends the credentials
        {"http://a b/", "domain-invalid-code-point"},
        {"http://a<b/", "domain-invalid-code-point"},
        {"http://a^b/", "domain-invalid-code-point"},
        {"http://a|b/", "domain-invalid-code-point"},
        {"http://a%25b/", "domain-invalid-code-point"},  // "%" once decoded
        {"http://a%00b/", "domain-invalid-code-point"},
        {"http://a%0Ab/", "domain-invalid-code-point"},
        {"http:///", "host-missing"},
        {"http://", "host-missing"},
        {"http://u@/", "host-missing"},
        {"http://:80/", "host-missing"},
        {"http://?x", "host-missing"},
    });
}

TEST(UrlStandard, IPv4) {
    ExpectParses("", {
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://0X7F000001/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://1.256/", "http://1.0.1.0/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
        {"http://foo.0x1g/", "http://foo.0x1g/"},  // its last label is no number: a domain
        {"http://1.2.3.4.5/", "IPv4-too-many-parts"},
        {"http://256.0.0.1/", "IPv4-out-of-range-part"},
        {"http://1.16777216/", "IPv4-out-of-range-part"},
        {"http://4294967296/", "IPv4-out-of-range-part"},
        {"http://09.1/", "IPv4-non-numeric-part"},
        {"http://foo.09/", "IPv4-non-numeric-part"},
        {"http://0..0x300/", "IPv4-non-numeric-part"},
    });
}

TEST(UrlStandard, IPv6) {
    ExpectParses("", {
        {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[1:0:0:0:2:0:0:3]/", "http://[1::2:0:0:3]/"},  // the first of the longest runs
        {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},  // one zero is no run
        {"http://[FE80::A]:81/", "http://[fe80::a]:81/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://[::1/", "IPv6-unclosed"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "IPv6-too-many-pieces"},
        {"http://[1::2::3]/", "IPv6-multiple-compression"},
        {"http://[:1]/", "IPv6-invalid-compression"},
        {"http://[1:2]/", "IPv6-too-few-pieces"},
        {"http://[]/", "IPv6-too-few-pieces"},
        {"http://[1:]/", "IPv6-invalid-code-point"},
        {"http://[12345::]/", "IPv6-invalid-code-point"},
        {"http://[::1%25eth0]/", "IPv6-invalid-code-point"},
        {"http://[::1.2.3]/", "IPv4-in-IPv6-too-few-parts"},
        {"http://[::1.2.3.4.5]/", "IPv4-in-IPv6-invalid-code-point"},
        {"http://[::01.2.3.4]/", "IPv4-in-IPv6-invalid-code-point"},
        {"http://[::1.2.3.256]/", "IPv4-in-IPv6-out-of-range-part"},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "IPv4-in-IPv6-too-many-pieces"},
    });
}

TEST(UrlStandard, Ports) {
    ExpectParses("", {
        {"http://f:00080/c", "http://f/c"},
        {"https://h:443/", "https://h/"},
        {"https://h:80/", "https://h:80/"},
        {"http://h:443/", "http://h:443/"},
        {"http://h:/", "http://h/"},
        {"http://h:0/", "http://h:0/"},
        {"http://h:65535", "http://h:65535/"},
        {"http://h:000000000000000000065535/", "http://h:65535/"},
        {"http://[::1]:80/", "http://[::1]/"},
        {"http://h:65536/", "port-out-of-range"},
        {"http://h:99999999999999999999/", "port-out-of-range"},
        {"http://h:8a/", "port-invalid"},
        {"http://h:-1/", "port-invalid"},
        {"http://h:80:80/", "port-invalid"},
    });
}

TEST(UrlStandard, Paths) {
    ExpectParses("", {
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
        {"http://h/a/.%2E", "http://h/"},
        {"http://h/a/b/..", "http://h/a/"},
        {"http://h/..", "http://h/"},
        {"http://h/a/./", "http://h/a/"},
        {"http://h/a\\b\\..\\c", "http://h/a/c"},
        {"http://h/%2e%2e%2f", "http://h/%2e%2e%2f"},  // an encoded slash is no separator
        {"http://h/a//b", "http://h/a//b"},
        {"http://h", "http://h/"},
        {"http://h?q", "http://h/?q"},
        {"http://h#f", "http://h/#f"},
    });
}

TEST(UrlStandard, PercentEncodeSets) {
    ExpectParses("", {
        // Path: the query set and ? ^ ` { }; "|" stays.
        {"http://h/a b\"c<d>e`f{g}h^i|j", "http://h/a%20b%22c%3Cd%3Ee%60f%7Bg%7Dh%5Ei|j"},
        // Special query: space " # < > and '; ` { } stay.
        {"http://h/?a b\"c<d>e`f{g}h'i#x", "http://h/?a%20b%22c%3Cd%3Ee`f{g}h%27i#x"},
        // Fragment: space " < > `; a second "#" stays.
        {"http://h/#a b\"c<d>e`f#g'", "http://h/#a%20b%22c%3Cd%3Ee%60f#g'"},
        // Userinfo: the path set and / : ; = @ [ \ ] |, after the first ":" the password.
        {"http://a b:c@d;e=f@h/", "http://a%20b:c%40d%3Be%3Df@h/"},
        {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
        {"http://:@h/", "http://h/"},
        // Bytes from 0x80 up, as UTF-8 is encoded; "%" stays, whatever follows it.
        {"http://h/\xc3\xa9?\xc3\xa9#\xc3\xa9", "http://h/%C3%A9?%C3%A9#%C3%A9"},
        {"http://h/\xff", "http://h/%FF"},
        {"http://h/%zz%?%", "http://h/%zz%?%"},
    });
    EXPECT_EQ(PercentEncode("a b\x7f\x80", PE_C0Control), "a b%7F%80");
    // The request target's set, the client's own: what a request line may not carry.
    EXPECT_EQ(PercentEncode("/a b\x01\x7f\xc3\xa9?\"<>#`{}", PE_RequestTarget), "/a%20b%01%7F%C3%A9?\"<>#`{}");
    for (TPercentEncodeSet set :
         {PE_C0Control, PE_Fragment, PE_Query, PE_SpecialQuery, PE_Path, PE_Userinfo, PE_RequestTarget}) {
        EXPECT_TRUE(InPercentEncodeSet(0x00, set));
        EXPECT_TRUE(InPercentEncodeSet(0x7f, set));
        EXPECT_FALSE(InPercentEncodeSet('a', set));
        EXPECT_FALSE(InPercentEncodeSet('%', set));
    }
}

// Domains that are not all ASCII, or that hold an "xn--" label, go through UTS #46.
TEST(UrlStandard, Idna) {
    ExpectParses("", {
        {"http://\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xbd\xa0\xe5\xa5\xbd/", "http://xn--6qqa088eba/"},
        {"http://%E4%BD%A0%E5%A5%BD%E4%BD%A0%E5%A5%BD/", "http://xn--6qqa088eba/"},
        {"http://\xef\xbc\xa7\xef\xbd\x8f.com", "http://go.com/"},       // full-width letters
        {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/"},               // nontransitional
        {"http://\xc3\x91" "AME.com/", "http://xn--ame-6ma.com/"},
        {"http://a\xe3\x80\x82" "b/", "http://a.b/"},                     // ideographic full stop
        {"http://\xe2\x91\xa0.com/", "http://1.com/"},
        {"http://xn--NXASMQ6B/", "http://xn--nxasmq6b/"},
        {"http://\xef\xbc\x90\xef\xbd\x98\xef\xbc\x97\xef\xbd\x86.1/", "http://127.0.0.1/"},  // then IPv4
        // ASCII labels the library would refuse are lower-cased only, as the Standard asks.
        {"http://ab--c.test/", "http://ab--c.test/"},
        {"http://" + std::string(64, 'a') + ".test/", "http://" + std::string(64, 'a') + ".test/"},
        {"http://xn--zz/", "domain-to-ASCII"},                            // bad punycode
        {"http://a\xe2\x80\x8d" "b.com/", "domain-to-ASCII"},             // a joiner out of context
        {"http://\xff.com/", "domain-to-ASCII"},                          // not UTF-8
        // Where Debian's libidn2 2.3.3 differs: it always checks hyphens and lengths, and
        // refuses symbols IDNA2008 leaves out. The Standard takes these three.
        {"http://ab--c.\xc3\xb1/", "domain-to-ASCII"},
        {"http://" + std::string(64, 'a') + ".\xc3\xb1/", "domain-to-ASCII"},
        {"http://\xe2\x98\x83.net/", "domain-to-ASCII"},
    });
}

TEST(UrlStandard, RecordParts) {
    TParsedUrl url;
    ASSERT_EQ(ParseWebUrl("HTTPS://u:p@[::1]:8443/a/b?c#d", nullptr, url), UE_None);
    EXPECT_EQ(url.Scheme, "https");
    EXPECT_EQ(url.Username, "u");
    EXPECT_EQ(url.Password, "p");
    EXPECT_EQ(url.Host, "[::1]");
    EXPECT_EQ(url.Port, 8443);
    EXPECT_EQ(url.Target(), "/a/b?c");
    EXPECT_EQ(url.HrefWithoutFragment(), "https://u:p@[::1]:8443/a/b?c");
    ASSERT_EQ(ParseWebUrl("http://h/", nullptr, url), UE_None);
    EXPECT_EQ(url.Port, -1);
    EXPECT_EQ(url.EffectivePort(), 80);
    EXPECT_EQ(ParseWebUrl("gopher://h/", nullptr, url), UE_OtherScheme);
    EXPECT_EQ(url.Scheme, "gopher");
    EXPECT_EQ(url.Href(), "gopher://");
}

}  // namespace
}  // namespace hopcheck
