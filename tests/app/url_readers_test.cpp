// SPDX-License-Identifier: MIT
// The routines that read a URL's authority end its user part at the same "@" (the last one
// before the path, query or fragment): the request a fetch sends, its record and trace, the
// comparable form, the list's URL test, proxy URLs and the redirect resolver, against
// scripted loopback peers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/check/urllist.h"
#include "app/core/FetchWrap1.h"
#include "app/core/urlresolve.h"
#include "app/hops/hoprecorder.h"
#include "app/hops/hoptrace.h"
#include "app/settings/proxyconfig.h"
#include "tests/app/http_script.h"
#include "util/textcode.h"
#include "util/textutil.h"
#include "util/url.h"

namespace hopcheck {
namespace {

using test::Answer;
using test::ServeAnswers;
using test::TLoopbackPeer;
using test::TShortClients;
using test::WithPort;

// The line of Head that begins with Name (": " included); "" for none.
std::string HeadLine(const std::string& Head, const std::string& Name) {
    const size_t at = Head.find("\r\n" + Name);
    if (at == std::string::npos) return std::string();
    return Head.substr(at + 2, Head.find("\r\n", at + 2) - at - 2);
}

bool HasLine(const std::vector<std::string>& Lines, const std::string& Line) {
    for (const std::string& l : Lines)
        if (l == Line) return true;
    return false;
}

// Fetches Url with a recorder watching; answers the one hop it recorded.
THopRecord FetchOnce(const std::string& Url, TShortClients& Clients) {
    THopRecorder recorder;
    TFetchOptions options = Clients.Options();
    options.Observers.push_back(&recorder);
    TFetchInfo info;
    FetchWithRedirects(Url, false, info, options);
    EXPECT_EQ(info.Outcome, FR_Ok) << Url;
    return recorder.Hops().size() == 1 ? recorder.Hops()[0] : THopRecord();
}

TEST(UrlReaders, AHostAfterASecondAtIsTheOneRequestedAndShown) {
    TShortClients clients;
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("200 OK", {}, "")});
    const std::string port = peer.PortText();
    const std::string typed = "http://u:p@evil.invalid@127.0.0.1:" + port + "/";
    const THopRecord hop = FetchOnce(typed, clients);
    ASSERT_TRUE(peer.Wait());
    ASSERT_EQ(peer.Connections(), 1);

    const std::string request = peer.Received();
    const std::string host = HeadLine(request, "Host: ");
    EXPECT_EQ(host, "Host: 127.0.0.1:" + port);
    EXPECT_EQ(host.find("evil.invalid"), std::string::npos);
    // User "u", password "p@evil.invalid": the user part runs to the last "@".
    EXPECT_EQ(HeadLine(request, "Authorization: "), "Authorization: Basic " + EncodeBase64Text("u:p@evil.invalid"));

    // The record keeps the URL as typed; its trace masks it as the request read it.
    EXPECT_EQ(hop.Url, typed);
    const std::vector<std::string> trace = HopTraceLines(hop, 0);
    EXPECT_TRUE(HasLine(trace, "* Hop 0: GET http://u:***@127.0.0.1:" + port + "/")) << trace.front();
    EXPECT_TRUE(HasLine(trace, "* Connected to 127.0.0.1 (127.0.0.1) port " + port));
    for (const std::string& line : trace) EXPECT_EQ(line.find("evil.invalid"), std::string::npos) << line;
}

TEST(UrlReaders, TheClientSendsTheUrlsUserAndPasswordPercentDecoded) {
    struct TCase {
        const char* userPart;     // before "@127.0.0.1:port/"
        const char* credentials;  // what the Basic credentials decode to
    };
    const TCase cases[] = {
        {"a%40b:p", "a@b:p"},
        {"a@b:p", "a@b:p"},  // sent to the client as a%40b:p
        {"a:p%3Aq%40r", "a:p:q@r"},
        {"%61:%62", "a:b"},
        {"u:100%", "u:100%"},  // a "%" that starts no "%XX" stays
        {"u:%zz", "u:%zz"},
    };
    TShortClients clients;
    TLoopbackPeer peer;
    ServeAnswers(peer, std::vector<std::string>(std::size(cases), Answer("200 OK", {}, "")));
    for (const TCase& c : cases) FetchOnce(std::string("http://") + c.userPart + "@127.0.0.1:" + peer.PortText() + "/", clients);
    ASSERT_TRUE(peer.Wait());
    const std::vector<std::string> requests = peer.ReceivedPerConnection();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(HeadLine(requests[i], "Authorization: "), "Authorization: Basic " + EncodeBase64Text(cases[i].credentials))
            << cases[i].userPart;
        EXPECT_EQ(HeadLine(requests[i], "Host: "), "Host: 127.0.0.1:" + peer.PortText()) << cases[i].userPart;
    }
}

// The URL's scheme and authority alone ("@P@" the port), as a proxy URL is written.
std::string SchemeAndAuthority(const std::string& Url) {
    const size_t start = Url.find("://") + 3;
    return Url.substr(0, Url.find_first_of("/?#", start));
}

TEST(UrlReaders, EveryReaderFindsTheHostTheRequestWentTo) {
    struct TCase {
        bool v6;
        const char* url;   // "@P@" stands for the peer's port
        const char* host;  // without brackets
    };
    const TCase cases[] = {
        {false, "http://u:p@127.0.0.1:@P@/one", "127.0.0.1"},
        {false, "http://u:p@evil.invalid@127.0.0.1:@P@/two", "127.0.0.1"},
        {false, "http://u@evil.invalid:1@127.0.0.1:@P@", "127.0.0.1"},
        {false, "http://127.0.0.1:@P@/p@evil.invalid/x?q=a@evil.invalid:1", "127.0.0.1"},
        {false, "http://127.0.0.1:@P@?u@evil.invalid:1", "127.0.0.1"},
        {false, "HTTP://U@Evil.Invalid@127.0.0.1:@P@/#@evil.invalid", "127.0.0.1"},
        {true, "http://a@b:c@[::1]:@P@/v6", "::1"},
        {true, "http://[::1]:@P@/x@[::2]:1", "::1"},
    };
    TShortClients clients;
    TLoopbackPeer four, six(true);
    std::vector<std::string> fourAnswers, sixAnswers;
    for (const TCase& c : cases) (c.v6 ? sixAnswers : fourAnswers).push_back(Answer("200 OK", {}, ""));
    ServeAnswers(four, fourAnswers);
    ServeAnswers(six, sixAnswers);

    for (const TCase& c : cases) {
        const TLoopbackPeer& peer = c.v6 ? six : four;
        const std::string url = WithPort(c.url, peer.PortText());
        const std::string host = c.host;
        SCOPED_TRACE(url);

        // The request: the connection went to the peer, and the trace names its host.
        const THopRecord hop = FetchOnce(url, clients);
        EXPECT_EQ(hop.RemoteAddress, host);
        EXPECT_TRUE(HasLine(HopTraceLines(hop, 0), "* Connected to " + host + " (" + host + ") port " + peer.PortText()));
        // The client's own split of what the fetch hands it.
        const TUrlParts split = SplitUrl(EncodeUserInfoAt(url));
        EXPECT_EQ(split.Host, host);
        EXPECT_EQ(split.Port, peer.PortText());
        // The mask and the comparable form keep the host where it was.
        EXPECT_EQ(ParseUrl(UrlWithoutPassword(url)).Authority.HostName(), host);
        EXPECT_EQ(ParseUrl(ComparableUrl(url)).Authority.HostName(), host);
        EXPECT_TRUE(IsCheckableUrl(url));
        // The same authority as a proxy URL.
        TProxyUrl proxy;
        EXPECT_EQ(ParseProxyUrl(SchemeAndAuthority(url), proxy), "");
        EXPECT_EQ(proxy.Host, host);
        EXPECT_EQ(proxy.Port, peer.PortText());
        // A relative redirect stays on the host.
        for (const char* reference : {"/next", "next?a@b", "#f@g", ""}) {
            const std::string target = ResolveLocation(url, reference).Target.value_or("");
            EXPECT_EQ(SplitUrl(EncodeUserInfoAt(target)).Host, host) << reference;
            EXPECT_EQ(ParseUrl(target).Authority.HostName(), host) << reference;
        }
    }
    EXPECT_TRUE(four.Wait());
    EXPECT_TRUE(six.Wait());
    EXPECT_EQ(four.Connections(), static_cast<int>(fourAnswers.size()));
    EXPECT_EQ(six.Connections(), static_cast<int>(sixAnswers.size()));
}

}  // namespace
}  // namespace hopcheck
