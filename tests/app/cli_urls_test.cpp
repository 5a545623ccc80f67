// SPDX-License-Identifier: MIT
// The twin and check read typed URLs and Locations as a browser does: the request goes to the
// href, the reports name it, and what no command can fetch is refused before anything is sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/app/cli_run.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::RunCli;
using test::RunCliWith;
using test::TLoopbackPeer;
using test::TRun;

// Raw answer whose Content-Length of 2 matches its two-byte body "ok". Tests send it as the last
// hop when only the request that reached the peer matters.
const char* const kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Cuts a request at its first CRLF, which leaves the request line. Without a CRLF, find gives npos
// and substr returns the whole text, so an empty request yields "" and fails the comparison
// instead of throwing.
std::string FirstLine(const std::string& Request) { return Request.substr(0, Request.find("\r\n")); }

TEST(CliUrls, WhatNoCommandCanFetchIsRefusedBeforeAnythingIsSent) {
    TLoopbackPeer peer;
    peer.StepTimeoutMs = 300;
    peer.Accept().ReadToClose();
    peer.Start();
    const std::string port = peer.PortText();
    const struct {
        std::string typed;
        std::string line;
    } cases[] = {
        {"ftp://127.0.0.1:" + port + "/", "the URL's scheme ftp is not http or https"},
        {"gopher://127.0.0.1:" + port + "/", "the URL's scheme gopher is not http or https"},
        {"http:///", "the URL has no host"},
        {"http://u:p@/x", "the URL has no host"},
        {"http://127.0.0.1:8a/", "the URL's port 8a is not a number"},
        {"http://[::1:" + port + "/", "the URL's host [::1:" + port + " is not valid (IPv6-unclosed)"},
        {"http://127.0.0.1.5.6:" + port + "/", "the URL's host 127.0.0.1.5.6 is not valid (IPv4-too-many-parts)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const TRun run = RunCli({"headers1", c.typed});
        EXPECT_EQ(run.status, 64);
        // A refusal writes its single line to stderr only; stdout must stay empty so that a caller
        // reading it gets no partial report.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "hopcheck-cli: " + c.line + "\n");
    }
    ASSERT_TRUE(peer.Wait());
    // Counted after Wait, when the peer's script is over, so one check covers all the commands run
    // in the loop.
    EXPECT_EQ(peer.Connections(), 0);
}

// The Location as received; the next request, the reports and the JSON all from its href.
TEST(CliUrls, TheNextHopIsTheHrefOfTheLocation) {
    // Each command gets a fresh peer, because the script is played once and the expected URLs
    // contain that peer's port.
    for (const char* command : {"headers1", "headers2"}) {
        SCOPED_TRACE(command);
        TLoopbackPeer peer;
        const std::string port = peer.PortText();
        const std::string location = "\\\\127.0.0.1:" + port + "\\a b/./c?d e'#f g";
        // Backslashes become slashes and the scheme comes from the first URL, "./" disappears,
        // each space becomes %20, and the apostrophe in the query becomes %27.
        const std::string href = "http://127.0.0.1:" + port + "/a%20b/c?d%20e%27#f%20g";
        peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n").ReadToClose();
        peer.Accept().ReadUntil("\r\n\r\n").Send(kOk).ReadToClose();
        peer.Start();
        const TRun text = RunCli({command, "http://127.0.0.1:" + port + "/start"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find("Ultimate URL: " + href + "\n"), std::string::npos) << text.out;
        ASSERT_TRUE(peer.Wait());
        const std::vector<std::string> requests = peer.ReceivedPerConnection();
        ASSERT_EQ(requests.size(), 2u);
        // The fragment "#f%20g" stays in the reported URL but must not appear in the request line.
        EXPECT_EQ(FirstLine(requests[1]), "GET /a%20b/c?d%20e%27 HTTP/1.0");
        EXPECT_NE(requests[1].find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos);
    }

    TLoopbackPeer peer;
    const std::string port = peer.PortText();
    // The space after \xa9 also ends the hex escape. A hex digit directly behind it would be taken
    // into the escape and change the byte.
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 301 Moved\r\nLocation: /caf\xc3\xa9 x\r\nContent-Length: 0\r\n\r\n").ReadToClose();
    peer.Accept().ReadUntil("\r\n\r\n").Send(kOk).ReadToClose();
    peer.Start();
    const TRun json = RunCli({"headers2", "--format", "json", "127.0.0.1:" + port + "/start"});
    EXPECT_EQ(json.status, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    const std::string base = "http://127.0.0.1:" + port;
    EXPECT_EQ(doc["url"], base + "/start");
    EXPECT_EQ(doc["final_url"], base + "/caf%C3%A9%20x");
    ASSERT_EQ(doc["hops"].size(), 2u);
    EXPECT_EQ(doc["hops"][0]["url"], base + "/start");
    // "location" holds the header as it was received, raw UTF-8 and space included, while "target"
    // holds the resolved href. That href must equal the "url" of the following hop and the path in
    // the second request.
    EXPECT_EQ(doc["hops"][0]["location"], "/caf\xc3\xa9 x");
    EXPECT_EQ(doc["hops"][0]["target"], base + "/caf%C3%A9%20x");
    EXPECT_EQ(doc["hops"][1]["url"], base + "/caf%C3%A9%20x");
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(FirstLine(peer.ReceivedPerConnection().at(1)), "GET /caf%C3%A9%20x HTTP/1.0");
}

// A host written in another form of the same address reaches the same peer.
TEST(CliUrls, HostsInTheStandardsOtherFormsReachTheirAddress) {
    // In 0x7f.1 the last part fills the remaining three bytes, giving 127.0.0.1. 2130706433 is 127
    // * 16777216 + 1, the same address as one number. %31%32%37 decodes to "127", the zeros before
    // the port are dropped, and 0:0:0::0:1 shortens to ::1.
    const struct {
        // Handed to the peer's constructor; true only for the bracketed IPv6 host, which an IPv4
        // listener could not answer.
        bool v6;
        const char* typed;  // "@P@": the peer's port
        const char* reached;
    } cases[] = {
        {false, "http://0x7f.1:@P@/x", "http://127.0.0.1:@P@/x"},
        {false, "http://2130706433:000@P@/x", "http://127.0.0.1:@P@/x"},
        {false, "HTTP://%31%32%37.0.0.1:@P@/x", "http://127.0.0.1:@P@/x"},
        {true, "http://[0:0:0::0:1]:@P@/x", "http://[::1]:@P@/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TLoopbackPeer peer(c.v6);
        peer.Accept().ReadUntil("\r\n\r\n").Send(kOk).ReadToClose();
        peer.Start();
        // Takes the text by value, so the table stays unchanged. Only the first marker is
        // replaced, and 3 is its length; a text without the marker would make replace throw, so
        // every row needs one.
        auto withPort = [&peer](std::string Text) {
            const size_t at = Text.find("@P@");
            return Text.replace(at, 3, peer.PortText());
        };
        const TRun run = RunCli({"headers1", withPort(c.typed)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("Ultimate URL: " + withPort(c.reached) + "\n"), std::string::npos) << run.out;
        // The original URL is reported in its normalized form as well, so both lines are compared
        // with the same text and not with what was typed.
        EXPECT_NE(run.out.find("(Original URL: " + withPort(c.reached) + ")"), std::string::npos) << run.out;
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(FirstLine(peer.Received()), "GET /x HTTP/1.0");
    }
}

// check names each URL by its line, fetches the href, and refuses the same URLs the commands do.
TEST(CliUrls, CheckReadsItsListAsTypedUrls) {
    TLoopbackPeer peer;
    const std::string port = peer.PortText();
    peer.Accept().ReadUntil("\r\n\r\n").Send(kOk).ReadToClose();
    peer.Start();
    // Three lines, each refused for a different reason: the scheme, the space, the missing host.
    // The first two carry the peer's port, so a fetch made by mistake would be counted.
    const std::string list = "ftp://127.0.0.1:" + port + "/x\n127.0.0.1:" + port + "/a/../b c\nhttp:///\n";
    const TRun run = RunCliWith({"check", "-j", "1"}, {}, &list, 30);
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<std::string> lines;
    // Each pass takes the text up to a newline and continues behind it, so the newline that ends
    // the output adds no empty element: "a\nb\n" gives two lines.
    for (size_t at = 0; at < run.out.size();) {
        const size_t end = run.out.find('\n', at);
        lines.push_back(run.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // Fields are separated by tabs. The first repeats the list line exactly as written, the five
    // between "error" and the reason are empty, and a refused line does not stop the ones after it
    // from being reported.
    EXPECT_EQ(lines[0], "ftp://127.0.0.1:" + port + "/x\t3\terror\t\t\t\t\t\tnot a URL");
    // A space inside is a paste error, as when typed.
    EXPECT_EQ(lines[1], "127.0.0.1:" + port + "/a/../b c\t3\terror\t\t\t\t\t\tnot a URL");
    EXPECT_EQ(lines[2], "http:///\t3\terror\t\t\t\t\t\tnot a URL");
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Connections(), 0);
}

TEST(CliUrls, CheckFetchesTheHrefOfALineWithoutScheme) {
    TLoopbackPeer peer;
    const std::string port = peer.PortText();
    peer.Accept().ReadUntil("\r\n\r\n").Send(kOk).ReadToClose();
    peer.Start();
    const std::string list = "127.0.0.1:" + port + "/a/../b\n";
    const TRun run = RunCliWith({"check"}, {}, &list, 30);
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // fields after the href unchecked. The first field keeps "/a/../b" as listed, while the href
    // field has the scheme added and the dot segments resolved to "/b".
    EXPECT_EQ(run.out.rfind("127.0.0.1:" + port + "/a/../b\t0\tok\t200\t0\thttp://127.0.0.1:" + port + "/b\t", 0), 0u)
        << run.out;
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(FirstLine(peer.Received()), "GET /b HTTP/1.0");
}

}  // namespace
}  // namespace hopcheck
