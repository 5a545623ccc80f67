// SPDX-License-Identifier: MIT
// check --http1.1: the workers keep their connections per server for each other, so a chain
// that goes from one server to another and back, and a list that alternates between servers,
// open a connection per server and worker at most, not one per hop. nginx names each
// connection in a header of its answers. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/check/bulkcheck_fetch.h"
#include "tests/app/check_fetch_run.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

using test::CheckAll;

// Two servers, a and b, each redirecting to the other and answering on /ok/; every answer
// says which server and which of its connections it came on ("X-Conn: a17").
const char* const kServers = R"(
  server {
    listen 127.0.0.1:@PORT0@;
    keepalive_requests 100000;
    add_header X-Conn "a$connection" always;
    location ~ ^/ab/(\d+)$ { return 302 http://127.0.0.1:@PORT1@/ok/$1; }
    location /ok/ { default_type text/plain; return 200 "ok\n"; }
  }
  server {
    listen 127.0.0.1:@PORT1@;
    keepalive_requests 100000;
    add_header X-Conn "b$connection" always;
    location ~ ^/ba/(\d+)$ { return 302 http://127.0.0.1:@PORT0@/ok/$1; }
    location /ok/ { default_type text/plain; return 200 "ok\n"; }
  }
)";

TCheckFetchSettings KeptHttp11() {
    TCheckFetchSettings settings;
    auto run = std::make_shared<TRunSettings>();
    run->Request.Protocol = "1.1";
    settings.Run = run;
    settings.KeepConnection = true;
    settings.Json = true;
    return settings;
}

// What the results' hops say: the connections each server answered on, and how many hops ran
// on a connection kept from before.
struct TConnectionsSeen {
    std::map<char, std::set<std::string>> PerServer;
    int Hops = 0;
    int Reused = 0;
    int Failed = 0;
};

TConnectionsSeen Seen(const std::vector<TCheckResult>& Results) {
    TConnectionsSeen seen;
    for (const TCheckResult& r : Results) {
        if (r.Outcome != FR_Ok || r.Status.value_or(0) != 200 || r.Redirects != 1) ++seen.Failed;
        const nlohmann::json doc = nlohmann::json::parse(r.Document);
        for (const nlohmann::json& hop : doc["hops"]) {
            ++seen.Hops;
            if (hop["reused"] == true) ++seen.Reused;
            for (const nlohmann::json& line : hop["headers"]) {
                const std::string text = line;
                if (text.rfind("X-Conn: ", 0) == 0) seen.PerServer[text[8]].insert(text.substr(8));
            }
        }
    }
    return seen;
}

class CheckKeepAlive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<test::TNginxServer>(kServers, 2);
        started_ = server_->Start();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(started_) << server_->Error(); }

    static std::string Url(int Server, const std::string& Path) {
        return "http://127.0.0.1:" + std::to_string(server_->Port(Server)) + Path;
    }

    static std::unique_ptr<test::TNginxServer> server_;
    static bool started_;
};

std::unique_ptr<test::TNginxServer> CheckKeepAlive::server_;
bool CheckKeepAlive::started_ = false;

// One worker, twenty chains from a to b: the connection to a waits while the chain is at b
// and serves the next chain's first hop; one connection per server for all forty hops.
TEST_F(CheckKeepAlive, AChainToAnotherServerLeavesItsConnectionForTheNextURL) {
    std::string list;
    for (int i = 0; i < 20; ++i) list += Url(0, "/ab/" + std::to_string(i)) + "\n";
    auto fetcher = std::make_shared<TCheckFetcher>(KeptHttp11(), 1);
    const std::vector<TCheckResult> results = CheckAll(fetcher, 1, list);
    TConnectionsSeen seen = Seen(results);
    EXPECT_EQ(seen.Failed, 0);
    EXPECT_EQ(seen.Hops, 40);
    EXPECT_EQ(seen.PerServer['a'].size(), 1u);
    EXPECT_EQ(seen.PerServer['b'].size(), 1u);
    EXPECT_EQ(seen.Reused, 38);
    EXPECT_EQ(fetcher->KeptConnectionsTaken(), 38u);
}

// Eight workers over a list that alternates between the servers' chains: every hop takes
// the connection some worker left at its server, so the servers see a handful of
// connections for 800 hops (one per hop without the pool, as the hosts alternate).
TEST_F(CheckKeepAlive, WorkersHandTheirConnectionsToEachOther) {
    std::string list;
    for (int i = 0; i < 400; ++i)
        list += (i % 2 ? Url(1, "/ba/") : Url(0, "/ab/")) + std::to_string(i) + "\n";
    auto fetcher = std::make_shared<TCheckFetcher>(KeptHttp11(), 8);
    TConnectionsSeen seen = Seen(CheckAll(fetcher, 8, list));
    EXPECT_EQ(seen.Failed, 0);
    EXPECT_EQ(seen.Hops, 800);
    const size_t opened = seen.PerServer['a'].size() + seen.PerServer['b'].size();
    EXPECT_LE(opened, 48u);
    EXPECT_EQ(static_cast<size_t>(seen.Hops - seen.Reused), opened);
    EXPECT_EQ(fetcher->KeptConnectionsTaken(), static_cast<uint64_t>(seen.Reused));
}

}  // namespace
}  // namespace hopcheck
