// SPDX-License-Identifier: MIT
// The three commands' lines, as the window and the command-line twin write them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/core/Unit1_commands.h"
#include "tests/app/http_script.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::Answer;
using test::AnswerHead;
using test::ServeAnswers;
using test::TLoopbackPeer;
using test::TShortClients;
using test::WithPort;

// The parentheses matter: they make 37 dashes, while braces would build a two-character string
// from the values 37 and '-'.
const std::string kSep(37, '-');

// Records what a command writes, one element per call of its sink, so that a test can compare the
// whole output and its order at once.
struct TCollected {
    std::vector<std::string> lines;
    // The returned function refers to this object instead of copying the list, so the object has
    // to outlive every use of the sink, including one through StatusEcho after the command has
    // returned.
    TLineSink Sink() {
        return [this](const std::string& Line) { lines.push_back(Line); };
    }
};

TEST(Commands, GetHeaders1ReportsTheLastResponse) {
    TShortClients clients;
    TLoopbackPeer peer;
    const std::string ok = Answer("200 OK", {"Server: peer"}, "hello");
    ServeAnswers(peer, {Answer("302 Found", {"Location: /second"}, ""), ok});
    const std::string url = "http://127.0.0.1:" + peer.PortText();
    TCollected out;
    const TCommandResult result = RunFetchCommand(CK_GetHeaders1, url + "/first", out.Sink(), clients.Options());
    ASSERT_TRUE(peer.Wait());
    // The header block is one element with its CRLFs inside. Nothing of the 302 appears in it; the
    // redirect shows only in the two differing URLs.
    const std::vector<std::string> expected = {
        kSep,
        "Headers \r\n" + AnswerHead("200 OK", {"Server: peer"}, "hello"),
        "Ultimate URL: " + url + "/second",
        "(Original URL: " + url + "/first)",
        kSep,
    };
    EXPECT_EQ(out.lines, expected);
    EXPECT_EQ(result.Outcome, FR_Ok);
    // The header commands leave their line sink as StatusEcho.
    ASSERT_TRUE(static_cast<bool>(StatusEcho));
    // The assertion above has to come first, because calling an empty std::function throws. The
    // text must arrive in the same list the command wrote to.
    StatusEcho("echoed");
    EXPECT_EQ(out.lines.back(), "echoed");
}

TEST(Commands, GetHeaders2WritesTheOutcomeMessage) {
    struct TCase {
        const char* name;
        std::vector<std::string> answers;
        // Tells how following the chain ended, not what the last status was: a 404 reached through
        // a redirect still counts as FR_Ok.
        TFetchResult outcome;
        std::string finalPath;
    };
    std::vector<TCase> cases = {
        {"200", {Answer("200 OK", {}, "x")}, FR_Ok, "/start"},
        {"301 without Location", {Answer("301 Moved Permanently", {"Server: peer"}, "")}, FR_NoLocation, "/start"},
        {"302 then 404", {Answer("302 Found", {"Location: /next"}, ""), Answer("404 Not Found", {}, "")}, FR_Ok,
         "/next"},
    };
    TCase loop{"loop", {}, FR_TooManyRedirects, "/start"};
    // One answer more than the bound: MaxRedirects of them are followed, and the last is received
    // but its Location is not requested. The expected final URL is still /start, as every hop
    // points there.
    loop.answers.assign(MaxRedirects + 1, Answer("302 Found", {"Location: /start"}, ""));
    cases.push_back(loop);

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TShortClients clients;
        TLoopbackPeer peer;
        ServeAnswers(peer, c.answers);
        const std::string url = "http://127.0.0.1:" + peer.PortText();
        TCollected out;
        const TCommandResult result = RunFetchCommand(CK_GetHeaders2, url + "/start", out.Sink(), clients.Options());
        ASSERT_TRUE(peer.Wait());
        // Only the head of the last answer is reported. Adding 4 to the position keeps the blank
        // line that ends it.
        const std::string last = c.answers.back();
        // Unlike CK_GetHeaders1, this command puts the outcome message and an empty line before
        // the headers.
        const std::vector<std::string> expected = {
            kSep,
            OutcomeMessage(c.outcome),
            "",
            "Headers \r\n" + last.substr(0, last.find("\r\n\r\n") + 4),
            "Ultimate URL: " + url + c.finalPath,
            "(Original URL: " + url + "/start)",
            kSep,
        };
        EXPECT_EQ(out.lines, expected);
        EXPECT_EQ(result.Outcome, c.outcome);
        EXPECT_EQ(clients.SetupCalls, 1);  // the command's one client is set up too
    }
}

TEST(Commands, GetHeaders2OnANetworkErrorShowsTheRequestHead) {
    TShortClients clients;
    // A port without a listener, so the connection is refused and no response head exists. The
    // "Headers" block then shows the request head the client composed.
    const std::string port = std::to_string(test::FreeLoopbackPort());
    const std::string url = "http://127.0.0.1:" + port + "/";
    TCollected out;
    const TCommandResult result = RunFetchCommand(CK_GetHeaders2, url, out.Sink(), clients.Options());
    const std::vector<std::string> expected = {
        kSep,
        "NETWORK ERROR or DOMAIN DOES NOT EXIST",
        "",
        "Headers \r\nGET / HTTP/1.0\r\nHost: 127.0.0.1:" + port +
            "\r\nUser-Agent: FetchWrap1\r\nContent-Length: 0\r\n\r\n",
        "Ultimate URL: " + url,
        "(Original URL: " + url + ")",
        kSep,
    };
    EXPECT_EQ(out.lines, expected);
    EXPECT_EQ(result.Outcome, FR_NetworkError);
    // The code and the text belong together: the result must carry the socket's error and not just
    // the general outcome.
    EXPECT_EQ(result.Error.Code, 10061);
    EXPECT_EQ(result.Error.Text, "Connection refused");
}

TEST(Commands, GetHtmlWritesTheDocumentWithCrLfLineBreaks) {
    TShortClients clients;
    TLoopbackPeer peer;
    // Holds all three kinds of break: a lone LF, a CRLF and a lone CR. Only the lone LFs are
    // expected to gain a CR; the CRLF is not doubled and the lone CR stays as it is.
    ServeAnswers(peer, {Answer("200 OK", {}, "<p>\none\r\ntwo\rthree</p>\n")});
    TCollected out;
    // StatusEcho is global and may still hold a sink set by an earlier test. Clearing it first
    // gives the last check its meaning.
    StatusEcho = nullptr;
    const TCommandResult result = RunFetchCommand(CK_GetHtml, "http://127.0.0.1:" + peer.PortText() + "/", out.Sink(), clients.Options());
    ASSERT_TRUE(peer.Wait());
    const std::vector<std::string> expected = {kSep, "<p>\r\none\r\ntwo\rthree</p>\r\n", kSep};
    EXPECT_EQ(out.lines, expected);
    EXPECT_EQ(result.Outcome, FR_Ok);
    EXPECT_FALSE(static_cast<bool>(StatusEcho));  // this command leaves StatusEcho alone
}

}  // namespace
}  // namespace hopcheck
