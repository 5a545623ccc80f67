// SPDX-License-Identifier: MIT
// check --http2 from many workers: the streams of one origin share one connection (a new one
// after the server's GOAWAY), an origin without h2 is spoken to in HTTP/1.1, and a stalled
// stream ends at its own time limit. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/check/bulkcheck_fetch.h"
#include <nlohmann/json.hpp>

#include "tests/app/check_fetch_run.h"
#include "tests/http/http2_frames.h"
#include "tests/support/loopback_peer.h"
#include "tests/tls/tls_support.h"

namespace hopcheck {
namespace {

using test::CheckAll;

// For a scripted server: reads the client's frames from Handle, its preface read already,
// until a HEADERS frame came (at most 5 s), so that no answer goes out before the request.
void ReadUntilHeadersFrame(int Handle) {
    std::string in;
    size_t at = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        for (; in.size() >= at + 9; ) {
            if (in[at + 3] == test::h2::HEADERS) return;
            const size_t length = (static_cast<size_t>(static_cast<uint8_t>(in[at])) << 16) |
                                  (static_cast<size_t>(static_cast<uint8_t>(in[at + 1])) << 8) |
                                  static_cast<uint8_t>(in[at + 2]);
            at += 9 + length;
        }
        pollfd wait{Handle, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(Handle, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        in.append(buffer, static_cast<size_t>(n));
    }
}

TCheckFetchSettings Http2Settings(bool PriorKnowledge, int64_t MaxTimeMs = 0) {
    TCheckFetchSettings settings;
    auto run = std::make_shared<TRunSettings>();
    run->CaFile = test::TestCerts().CaFile;
    run->Request.Protocol = "2";
    run->Request.Http2PriorKnowledge = PriorKnowledge;
    settings.Run = run;
    settings.KeepConnection = true;
    settings.ShareHttp2 = true;
    settings.MaxTimeMs = MaxTimeMs;
    return settings;
}

TEST(CheckHttp2, WorkersShareOneConnectionPerOriginAndANewOneAfterGoaway) {
    const test::TTestCerts& certs = test::TestCerts();
    ASSERT_TRUE(certs.Error.empty()) << certs.Error;
    const std::string tls = "    ssl_certificate " + certs.ServerCert + ";\n    ssl_certificate_key " + certs.ServerKey + ";\n";
    const std::string locations =
        "    location ~ ^/r/(\\d+)$ { return 302 /ok/$1; }\n"
        "    location /ok/ { default_type text/plain; return 200 \"ok\\n\"; }\n";
    // 0: h2; 1: HTTP/1.1 only; 2: h2 that says GOAWAY after every 30 streams.
    test::TNginxServer server("  server {\n    listen 127.0.0.1:@PORT0@ ssl http2;\n" + tls + locations +
                                  "  }\n  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n" + tls + locations +
                                  "  }\n  server {\n    listen 127.0.0.1:@PORT2@ ssl http2;\n    keepalive_requests 30;\n" +
                                  tls + locations + "  }\n",
                              3);
    ASSERT_TRUE(server.Start()) << server.Error();
    struct Case {
        const char* name;
        int port;
        int minConnections, maxConnections;
    };
    for (const Case& c : {Case{"one origin, one connection", 0, 1, 1}, Case{"no h2: HTTP/1.1", 1, 0, 0},
                          Case{"GOAWAY after 30 streams", 2, 7, 40}}) {
        SCOPED_TRACE(c.name);
        std::string list;
        const std::string base = "https://localhost:" + std::to_string(server.Port(c.port));
        for (int i = 0; i < 100; ++i) list += base + "/r/" + std::to_string(i) + "\n";
        auto fetcher = std::make_shared<TCheckFetcher>(Http2Settings(false), 8);
        const std::vector<TCheckResult> results = CheckAll(fetcher, 8, list);
        ASSERT_EQ(results.size(), 100u);
        for (size_t i = 0; i < results.size(); ++i) {
            const TCheckResult& r = results[i];
            EXPECT_EQ(r.Outcome, FR_Ok) << r.Url << " " << r.Error.Code << " " << FailureText(r.Error);
            EXPECT_EQ(r.Status.value_or(0), 200) << r.Url;
            EXPECT_EQ(r.Redirects.value_or(-1), 1) << r.Url;
            EXPECT_EQ(r.FinalUrl, base + "/ok/" + std::to_string(i));
        }
        EXPECT_GE(fetcher->SharedConnectionsOpened(), c.minConnections);
        EXPECT_LE(fetcher->SharedConnectionsOpened(), c.maxConnections);
    }
}

// Every stream on a shared connection names how that connection's address was found, the
// streams of workers that did not open it included: here by --resolve.
TEST(CheckHttp2, StreamsOnASharedConnectionNameHowItsAddressWasFound) {
    const test::TTestCerts& certs = test::TestCerts();
    ASSERT_TRUE(certs.Error.empty()) << certs.Error;
    test::TNginxServer server("  server {\n    listen 127.0.0.1:@PORT0@ ssl http2;\n    ssl_certificate " + certs.ServerCert +
                              ";\n    ssl_certificate_key " + certs.ServerKey +
                              ";\n    location / { default_type text/plain; return 200 \"ok\\n\"; }\n  }\n");
    ASSERT_TRUE(server.Start()) << server.Error();
    TCheckFetchSettings settings = Http2Settings(false);
    auto run = std::make_shared<TRunSettings>(*settings.Run);
    run->Resolves.push_back({"localhost", std::to_string(server.Port()), {"127.0.0.1"}});
    settings.Run = run;
    settings.Json = true;
    auto fetcher = std::make_shared<TCheckFetcher>(settings, 4);
    std::string list;
    for (int i = 0; i < 24; ++i) list += "https://localhost:" + std::to_string(server.Port()) + "/" + std::to_string(i) + "\n";
    const std::vector<TCheckResult> results = CheckAll(fetcher, 4, list);
    ASSERT_EQ(results.size(), 24u);
    int reused = 0;
    for (const TCheckResult& r : results) {
        EXPECT_EQ(r.Outcome, FR_Ok) << r.Url << " " << FailureText(r.Error);
        const nlohmann::json hop = nlohmann::json::parse(r.Document)["hops"][0];
        EXPECT_EQ(hop["protocol"], "HTTP/2");
        EXPECT_EQ(hop["remote"]["resolved_by"], "resolve") << r.Document;
        if (hop["reused"] == true) ++reused;
    }
    EXPECT_EQ(fetcher->SharedConnectionsOpened(), 1);
    EXPECT_EQ(reused, 23);
}

// A server that resets each shared connection as the stream arrives (as a server that ends a
// connection after its last request may, losing its GOAWAY): the stream goes on three shared
// connections in turn and then on the client's own, where it is the first, and is answered.
TEST(CheckHttp2, AStreamTheSharedConnectionsKeepLosingGoesOnAConnectionOfItsOwn) {
    test::TLoopbackPeer peer;
    for (int i = 0; i < 3; ++i)
        peer.Accept().ReadCount(test::h2::kPrefaceSize).Send(test::h2::Settings()).ReadCount(1).Reset();
    peer.Accept()
        .ReadCount(test::h2::kPrefaceSize)
        .Do(ReadUntilHeadersFrame)
        .Send(test::h2::Settings() + test::h2::Headers(1, {{":status", "200"}}, false) + test::h2::Data(1, "ok", true))
        .ReadToClose();
    peer.Start();
    auto fetcher = std::make_shared<TCheckFetcher>(Http2Settings(true), 1);
    const std::vector<TCheckResult> results = CheckAll(fetcher, 1, "http://127.0.0.1:" + peer.PortText() + "/x\n");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Outcome, FR_Ok) << results[0].Error.Code << " " << FailureText(results[0].Error);
    EXPECT_EQ(results[0].Status.value_or(0), 200);
    EXPECT_EQ(fetcher->SharedConnectionsOpened(), 3);
    fetcher.reset();
    EXPECT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Connections(), 4);
}

// Frames the HTTP/2 library refuses on a shared connection fail its streams with the
// library's reason; the connection's own thread ends cleanly.
TEST(CheckHttp2, FramesTheLibraryRefusesFailTheSharedConnectionsStreams) {
    std::vector<std::pair<std::string, std::string>> many = {{":status", "200"}};
    for (int i = 0; i < 40; ++i) many.push_back({"x-" + std::to_string(i), std::string(1000, 'v')});
    test::TLoopbackPeer peer;
    peer.Accept()
        .ReadCount(test::h2::kPrefaceSize)
        .Do(ReadUntilHeadersFrame)
        .Send(test::h2::Settings() + test::h2::Headers(1, many, true, 1024))
        .ReadToClose();  // all the client sends is read: no reset can cut the frames short
    peer.Start();
    auto fetcher = std::make_shared<TCheckFetcher>(Http2Settings(true, 10000), 1);
    const std::vector<TCheckResult> results = CheckAll(fetcher, 1, "http://127.0.0.1:" + peer.PortText() + "/x\n");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Outcome, FR_NetworkError);
    EXPECT_EQ(results[0].Error.Code, 10053) << FailureText(results[0].Error);
    EXPECT_NE(FailureText(results[0].Error).find("Too many CONTINUATION frames"), std::string::npos)
        << FailureText(results[0].Error);
    fetcher.reset();
    EXPECT_TRUE(peer.Wait());
}

TEST(CheckHttp2, AStalledStreamEndsAtItsOwnTimeLimit) {
    // A server that takes the connection, says SETTINGS and then answers nothing.
    test::TLoopbackPeer peer;
    peer.StepTimeoutMs = 3000;
    peer.Accept().ReadCount(test::h2::kPrefaceSize).Send(test::h2::Settings()).Pause(2500).Close();
    peer.Start();
    std::string list;
    for (int i = 0; i < 6; ++i) list += "http://127.0.0.1:" + peer.PortText() + "/s/" + std::to_string(i) + "\n";
    auto fetcher = std::make_shared<TCheckFetcher>(Http2Settings(true, 400), 3);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TCheckResult> results = CheckAll(fetcher, 3, list);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(results.size(), 6u);
    for (const TCheckResult& r : results) {
        EXPECT_EQ(r.Outcome, FR_NetworkError) << r.Url;
        EXPECT_EQ(r.Error.Code, 10060) << FailureText(r.Error);
        EXPECT_EQ(FailureText(r.Error), "Connection timed out (maximum time reached)");
    }
    // Two rounds of three streams, each round held by its own limit.
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(fetcher->SharedConnectionsOpened(), 1);
    fetcher.reset();
    EXPECT_TRUE(peer.Wait());
}

}  // namespace
}  // namespace hopcheck
