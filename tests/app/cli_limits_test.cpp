// SPDX-License-Identifier: MIT
// The command-line twin's guards: typed URLs with control bytes or inner spaces, and the time
// and size limits (-m/--max-time, --connect-timeout, --max-filesize) against loopback peers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/cli_run.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::RunCli;
using test::TLoopbackPeer;
using test::TRun;
using TClock = std::chrono::steady_clock;

// Truncates to whole milliseconds. The clock is a steady one, so a change of the system time
// during a run cannot spoil the bounds checked against this.
int64_t MsSince(TClock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// The callers here start the peer first and only then build the URL, because the text is made from
// the port the peer reports.
std::string UrlOf(const TLoopbackPeer& Peer, const std::string& Path = "/") {
    return "http://127.0.0.1:" + Peer.PortText() + Path;
}

TEST(CliGuards, ATypedUrlWithControlBytesOrInnerSpacesIsRefused) {
    TLoopbackPeer peer;
    peer.StepTimeoutMs = 300;
    peer.Accept().ReadToClose();
    peer.Start();
    const std::string url = UrlOf(peer, "/a");
    // Positions are one-based and counted after leading spaces are dropped. With a five-digit port
    // the URL has 24 characters, so the first byte appended to it is at position 25. The second
    // case has two spaces in front and still expects size + 1. Its trailing newline is reported,
    // not trimmed like a space, and of the CR LF pair only the CR is named.
    const struct {
        std::string typed;
        std::string line;
    } cases[] = {
        {url + "\r\nX-Injected: 1", "the URL holds the control byte 0x0D at position " + std::to_string(url.size() + 1)},
        {"  " + url + "\n", "the URL holds the control byte 0x0A at position " + std::to_string(url.size() + 1)},
        {url + "\x7f", "the URL holds the control byte 0x7F at position " + std::to_string(url.size() + 1)},
        {url + " b", "the URL holds a space at position " + std::to_string(url.size() + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const TRun run = RunCli({"headers1", c.typed});
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "hopcheck-cli: " + c.line + "\n");
    }
    // The connection count is read once the peer has finished. Zero shows that all four URLs were
    // refused before a socket reached the server.
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Connections(), 0);
}

TEST(CliGuards, SpacesAroundATypedUrlAreTrimmed) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").ReadToClose();
    peer.Start();
    const TRun run = RunCli({"html", "  " + UrlOf(peer, "/x") + "   "});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
    ASSERT_TRUE(peer.Wait());
    // rfind with position 0 can match only at the start, so this is a prefix test. A space left
    // over from the typed URL would show up in the request line.
    EXPECT_EQ(peer.Received().rfind("GET /x HTTP/1.0\r\n", 0), 0u);
}

TEST(CliGuards, BadLimitValuesAreRefused) {
    // Each entry is an option and its value. Besides plain syntax errors there are well-formed
    // numbers that are out of range: 1e7 is refused for its size, since
    // SizeSuffixesAndExponentsAreTaken passes 1e1, and twenty nines exceed 64 bits. For sizes a
    // single suffix letter is taken, but neither kb nor a fraction such as 1.5k.
    const std::vector<std::vector<std::string>> cases = {
        {"-m", "x"},           {"--max-time", "1.2.3"}, {"--max-time", "-1"},       {"-m", ""},
        {"--max-time", "."},   {"--connect-timeout", "1s"}, {"--max-time", "99999999"},
        {"--max-filesize", "1kb"}, {"--max-filesize", "-5"}, {"--max-filesize", "99999999999999999999"},
        {"--max-filesize", "1.5k"}, {"--max-filesize", "9999999999G"}, {"-m", "1e"}, {"-m", "1e7"},
    };
    // Taken by value because the command and URL are appended to the copy. Status 64 also tells a
    // refused option from a failed connection to the URL, which the other tests see as status 1.
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        args.push_back("headers1");
        args.push_back("http://127.0.0.1:1/");
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 64);
        // The first newline must be the last character, which makes the message exactly one line.
        // With empty output both sides would equal npos and match, so the search for the hint
        // below is what proves that something was printed.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find("try -h"), std::string::npos) << run.err;
    }
}

// A server that trickles its answer a byte at a time holds the twin no longer than -m says,
// however the answer is framed; the expiry is a network error.
TEST(CliLimits, MaxTimeEndsTheWholeCommand) {
    const std::string trickle(40, 'x');
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"UntilClose", "HTTP/1.0 200 OK\r\n\r\n"},
        {"ByLength", "HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n"},
        {"TheHeadItself", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        // One byte every 100 ms makes the 40 bytes last about 4 s, far beyond the 0.8 s limit.
        // Data keeps arriving, so a time-out that restarts on each read would not fire. In the
        // last case the head itself trickles and never reaches its blank line.
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.head).SendPieces(c.head.empty() ? "HTTP/1.0 200 OK\r\n" + trickle : trickle, 1, 100);
        peer.Start();
        const auto started = TClock::now();
        const TRun run = RunCli({"-m", "0.8", "html", UrlOf(peer)});
        const int64_t took = MsSince(started);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error 10060: Connection timed out (maximum time reached)\n");
        // The lower bound shows that the command really used its time and did not fail at once;
        // the upper one stays well below the 4 s the full answer takes.
        EXPECT_GE(took, 700);
        EXPECT_LT(took, 2500);
        // The result is not asserted, since the client leaves while the script is still sending.
        peer.Wait();
    }
}

// The deadline covers the chain: a redirect to a server that does not answer in time ends it.
TEST(CliLimits, MaxTimeCoversEveryHop) {
    TLoopbackPeer second;
    second.Accept().ReadUntil("\r\n\r\n").Pause(2000).Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    // Started before the first peer is scripted, because the Location header below needs this
    // port.
    second.Start();
    TLoopbackPeer first;
    first.Accept().ReadUntil("\r\n\r\n").Pause(400).Send("HTTP/1.0 302 Found\r\nLocation: " + UrlOf(second) + "\r\n\r\n");
    first.Start();
    const auto started = TClock::now();
    const TRun run = RunCli({"--max-time", "1", "headers1", UrlOf(first)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error 10060: Connection timed out (maximum time reached)\n");
    // Waiting for the second answer would take at least 400 + 2000 ms, so ending below 1900 ms
    // shows that the run was cut short.
    EXPECT_LT(MsSince(started), 1900);
    first.Wait();
    second.Wait();
}

// --connect-timeout bounds each connection, a proxy's or TLS handshake included, and nothing
// after it: a slow answer on a connection made in time is waited for.
TEST(CliLimits, ConnectTimeoutBoundsEachConnection) {
    {
        // Accepts and never answers the TLS handshake.
        TLoopbackPeer silent;
        // Longer than the 2000 ms bound below, so that the client's own 0.5 s limit ends the
        // handshake and not the peer giving up. The TCP connection itself succeeds; only the TLS
        // part stalls.
        silent.StepTimeoutMs = 3000;
        silent.Accept().ReadToClose();
        silent.Start();
        const auto started = TClock::now();
        const TRun run = RunCli({"--connect-timeout", "0.5", "-k", "headers1", "https://127.0.0.1:" + silent.PortText() + "/"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error 10060: Connection timed out (connect time-out)\n");
        EXPECT_LT(MsSince(started), 2000);
        silent.Wait();
    }
    {
        TLoopbackPeer slow;
        // The pause is three times the connect limit, so the run would fail if that limit also
        // covered the wait for the answer.
        slow.Accept().ReadUntil("\r\n\r\n").Pause(900).Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").ReadToClose();
        slow.Start();
        const TRun run = RunCli({"--connect-timeout", "0.3", "html", UrlOf(slow)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("ok"), std::string::npos);
        slow.Wait();
    }
}

TEST(CliLimits, MaxFileSizeStopsALargerBody) {
    // The limit is inclusive: 10 bytes pass and 11 fail. In the chunked cases no single chunk
    // exceeds it, so the sum has to be tracked: 8 + 3 = 11 is refused, 8 + 2 = 10 is accepted.
    const struct {
        const char* name;
        std::string answer;
        int status;
    } cases[] = {
        // The length alone decides: the body bytes come only after a pause longer than the run.
        {"LengthAboveTheLimit", "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n", 1},
        {"LengthAtTheLimit", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 0},
        {"UntilCloseAboveTheLimit", "HTTP/1.0 200 OK\r\n\r\n0123456789A", 1},
        {"ChunkedAboveTheLimit", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n3\r\n89A\r\n0\r\n\r\n", 1},
        {"ChunkedAtTheLimit", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n2\r\n89\r\n0\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.answer);
        if (std::string(c.name) == "LengthAboveTheLimit") peer.Pause(3000).Send("0123456789A");
        // Added after the optional late body, as the script runs in order. The case without a
        // length needs the close to mark the end of its body.
        peer.Close();
        peer.Start();
        const auto started = TClock::now();
        const TRun run = RunCli({"--max-filesize", "10", "html", UrlOf(peer)});
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 1) {
            EXPECT_EQ(run.err, "error 10040: Message too long (maximum file size exceeded)\n");
            EXPECT_LT(MsSince(started), 2500);
        } else {
            EXPECT_NE(run.out.find("0123456789"), std::string::npos) << run.out;
        }
        peer.Wait();
    }
}

// The size's suffixes and the seconds' exponent reach the limits: 1k is 1024 bytes.
TEST(CliLimits, SizeSuffixesAndExponentsAreTaken) {
    const std::string body(1024, 'b');
    // One byte decides: 1024 fits in 1k and 1025 does not. The capital K means the same, and 1M
    // lets the 1025 bytes through.
    const struct {
        const char* size;
        size_t length;
        int status;
    } cases[] = {{"1k", 1024, 0}, {"1k", 1025, 1}, {"1K", 1025, 1}, {"1M", 1025, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + std::to_string(c.length));
        TLoopbackPeer peer;
        peer.Accept()
            .ReadUntil("\r\n\r\n")
            .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n" +
                  std::string(c.length, 'b'))
            .Close();
        peer.Start();
        // 1e1 is 10 seconds and 2.5E0 is 2.5 seconds. A form that was not understood would give
        // status 64 and fail the successful cases.
        const TRun run = RunCli({"--max-filesize", c.size, "-m", "1e1", "--connect-timeout", "2.5E0", "html", UrlOf(peer)});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.status ? "error 10040: Message too long (maximum file size exceeded)\n" : "");
        peer.Wait();
    }
}

// A head longer than a record keeps: the JSON says so and holds its first 64 KiB (4 KiB in
// check, where many records wait at once), the trace says so, and the report on standard
// output is the whole head.
TEST(CliLimits, ARecordKeepsTheFirstPartOfALongHead) {
    std::string head = "HTTP/1.0 200 OK\r\n";
    // Every line is 104 bytes with its CRLF, as the numbers 100 to 899 all have three digits. 800
    // lines make 83200 bytes, more than the 65536 of the larger limit.
    for (int i = 0; i < 800; ++i) head += "X-Long-" + std::to_string(100 + i) + ": " + std::string(90, 'v') + "\r\n";
    head += "Content-Length: 0\r\n\r\n";
    // Starts the peer before asking for its port. The caller owns the peer and must keep it alive
    // until the run is over.
    const auto serve = [&head](TLoopbackPeer& Peer) {
        Peer.Accept().ReadUntil("\r\n\r\n").Send(head).Close();
        Peer.Start();
        return "http://127.0.0.1:" + Peer.PortText() + "/";
    };
    {
        TLoopbackPeer peer;
        const TRun run = RunCli({"-v", "headers1", serve(peer)});
        ASSERT_TRUE(peer.Wait());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("* The response head is longer than a record keeps: only its first lines are shown"),
                  std::string::npos);
        // X-Long-899 is the last of the long headers, so its absence shows that the trace was cut.
        EXPECT_EQ(run.err.find("X-Long-899"), std::string::npos);
        EXPECT_NE(run.out.find("X-Long-899"), std::string::npos);  // the report has it all
    }
    const struct {
        const char* command;
        size_t limit;
    } cases[] = {{"headers1", 64 * 1024}, {"check", 4 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        TLoopbackPeer peer;
        const std::string url = serve(peer);
        // The port in the name keeps peers that run at the same time from sharing a list file.
        const std::string list = "/tmp/hopcheck-limits-" + peer.PortText() + ".txt";
        if (std::string(c.command) == "check") {
            FILE* f = std::fopen(list.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs((url + "\n").c_str(), f);
            std::fclose(f);
        }
        const TRun run = RunCli({"--format", "json", c.command, std::string(c.command) == "check" ? list : url});
        // Removed before the assertions, which would leave the test early and the file behind. For
        // headers1 no file was written, and the failed removal is ignored.
        std::remove(list.c_str());
        ASSERT_TRUE(peer.Wait());
        ASSERT_EQ(run.status, 0) << run.err;
        const nlohmann::json doc = nlohmann::json::parse(run.out);
        const nlohmann::json& hop = doc["hops"][0];
        EXPECT_TRUE(hop["headers_truncated"].get<bool>());
        EXPECT_FALSE(hop["request_truncated"].get<bool>());
        size_t kept = std::string("HTTP/1.0 200 OK\r\n").size();
        // Adds back the CRLF that the JSON lines lack. With whole lines only, 4096 bytes hold the
        // 17-byte status line and 39 headers: 17 + 39 * 104 = 4073.
        for (const auto& line : hop["headers"]) kept += line.get<std::string>().size() + 2;
        EXPECT_LE(kept, c.limit);
        // The slack of 200 is less than two header lines, so a record cut much too early fails as
        // well.
        EXPECT_GT(kept, c.limit - 200);
        EXPECT_EQ(hop["headers"][0], "X-Long-100: " + std::string(90, 'v'));
    }
}

// The twin against interim heads and broken framing: the 302 behind a 103 is followed to its
// end; a broken chunk, a length that is no number, a status of four digits are a network
// error with 10120, never an answer.
TEST(CliLimits, InterimHeadsAreSkippedAndBrokenFramingFails) {
    // The broken values are near misses: 0x5 read as hex would match the five bytes of hello, 3020
    // begins with a valid 302, and the bad chunk size follows a good chunk.
    const struct {
        const char* name;
        std::string first;
        int status;
        std::string err;
    } cases[] = {
        {"early hints before a redirect",
         "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\nHTTP/1.1 302 Found\r\nLocation: /next\r\n"
         "Content-Length: 0\r\n\r\n",
         0, ""},
        {"a chunk size that is no hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\nzz\r\nx\r\n0\r\n\r\n", 1,
         "error 10120: Malformed HTTP response\n"},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nhello", 1,
         "error 10120: Malformed HTTP response\n"},
        {"a status of four digits", "HTTP/1.1 3020 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", 1,
         "error 10120: Malformed HTTP response\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.first).Close();
        // Only the redirect leads to a second request, and the first connection is closed by then,
        // so a second Accept is scripted for that case alone.
        if (c.status == 0) peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").Close();
        peer.Start();
        const std::string url = "http://127.0.0.1:" + peer.PortText() + "/";
        const TRun run = RunCli({"headers2", url});
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.err, c.err);
        if (c.status == 0) {
            EXPECT_NE(run.out.find("Ultimate URL: " + url + "next"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("103"), std::string::npos) << run.out;
        }
    }
}

}  // namespace
}  // namespace hopcheck
