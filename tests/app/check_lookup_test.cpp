// SPDX-License-Identifier: MIT
// The check command's lookup cache: one lookup per name for the whole run, shared by the
// workers, kept for its time only, failures never kept; the hop records and -v say which
// addresses came from it. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/check/bulkcheck.h"
#include "app/check/bulkcheck_fetch.h"
#include "app/hops/hoptrace.h"
#include "platform/sockapi.h"
#include "socket/lookupcache.h"
#include "tests/app/check_fetch_run.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

// While alive, getaddrinfo answers the names *.cache.test with 127.0.0.1 and counts how
// often each of them was looked up (numeric parses aside); every other call goes to the C library.
class TCountingNames {
public:
    TCountingNames() : saved_(SocketEntries.getaddrinfo) { SocketEntries.getaddrinfo = &Lookup; }
    ~TCountingNames() { SocketEntries.getaddrinfo = saved_; }
    TCountingNames(const TCountingNames&) = delete;
    TCountingNames& operator=(const TCountingNames&) = delete;

    static std::map<std::string, int> Asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

private:
    static int Lookup(const char* Node, const char* Service, const addrinfo* Hints, addrinfo** Result) {
        const std::string suffix = ".cache.test";
        const std::string node = Node != nullptr ? Node : "";
        if (node.size() > suffix.size() && node.compare(node.size() - suffix.size(), suffix.size(), suffix) == 0) {
            // A numeric parse is no lookup.
            if (Hints == nullptr || (Hints->ai_flags & AI_NUMERICHOST) == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++asked_[node];
            }
            if (Hints != nullptr && ((Hints->ai_flags & AI_NUMERICHOST) != 0 || Hints->ai_family == AF_INET6))
                return EAI_NONAME;
            addrinfo hints{};
            if (Hints != nullptr) hints = *Hints;
            hints.ai_family = AF_INET;
            hints.ai_flags |= AI_NUMERICHOST;
            return ::getaddrinfo("127.0.0.1", Service, &hints, Result);
        }
        return ::getaddrinfo(Node, Service, Hints, Result);
    }

    inline static std::mutex mutex_;
    inline static std::map<std::string, int> asked_;
    decltype(SocketEntries.getaddrinfo) saved_;
};

TSocketAddress Loopback() {
    TSocketAddress a;
    a.Family = AF_IPV4;
    a.IPv4Bytes()[0] = 127;
    a.IPv4Bytes()[3] = 1;
    return a;
}

TEST(LookupCache, ThreadsAskingForOneNameAtOnceWaitForOneLookup) {
    TLookupCache cache(60000);
    std::atomic<int> resolved{0};
    std::atomic<int> fromCache{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            TSocketAddress address;
            bool cached = false;
            const int code = cache.Find(
                "one.test\n80",
                [&](TSocketAddress& Address) {
                    ++resolved;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    Address = Loopback();
                    return 0;
                },
                address, cached);
            if (code != 0 || address.Family != AF_IPV4 || address.IPv4Bytes()[0] != 127) ++wrong;
            if (cached) ++fromCache;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(resolved.load(), 1);
    EXPECT_EQ(fromCache.load(), 15);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cache.Lookups(), 1u);
    EXPECT_EQ(cache.Hits(), 15u);
}

TEST(LookupCache, AFailureIsNotKeptAndAnAnswerOnlyForItsTime) {
    int calls = 0;
    const auto failing = [&](TSocketAddress&) { ++calls; return 11001; };
    const auto answering = [&](TSocketAddress& Address) { ++calls; Address = Loopback(); return 0; };
    TSocketAddress address;
    bool cached = true;
    TLookupCache cache(200);
    EXPECT_EQ(cache.Find("gone.test\n80", failing, address, cached), 11001);
    EXPECT_FALSE(cached);
    EXPECT_EQ(cache.Find("gone.test\n80", answering, address, cached), 0);
    EXPECT_FALSE(cached);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cache.Find("gone.test\n80", answering, address, cached), 0);
    EXPECT_TRUE(cached);
    EXPECT_EQ(cache.Find("gone.test\n443", answering, address, cached), 0);  // another port: its own
    EXPECT_FALSE(cached);
    EXPECT_EQ(calls, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(cache.Find("gone.test\n80", answering, address, cached), 0);
    EXPECT_FALSE(cached);
    EXPECT_EQ(calls, 4);
}

// A list of 96 URLs over 4 names, checked by 12 workers: 4 lookups, each name asked for
// by one of them; every other hop's address came from the cache, as its record says.
TEST(LookupCache, ARunLooksEachNameUpOnceForAllItsWorkers) {
    test::TNginxServer server(R"(
  server {
    listen 127.0.0.1:@PORT0@;
    server_tokens off;
    location = /ok { default_type text/plain; return 200 "fine\n"; }
  }
)");
    ASSERT_TRUE(server.Start()) << server.Error();
    const TCountingNames names;
    std::string list;
    for (int i = 0; i < 96; ++i)
        list += "http://site" + std::to_string(i % 4) + ".cache.test:" + std::to_string(server.Port()) + "/ok\n";
    TCheckFetchSettings settings;
    settings.Json = true;
    settings.Trace = true;
    auto fetcher = std::make_shared<TCheckFetcher>(settings, 12);
    const std::vector<TCheckResult> results = test::CheckAll(fetcher, 12, list);

    ASSERT_EQ(results.size(), 96u);
    std::map<std::string, int> by;
    int tracedFromCache = 0;
    for (const TCheckResult& r : results) {
        EXPECT_EQ(r.Outcome, FR_Ok) << r.Url;
        // -v's trace says so too.
        if (r.Trace.find("* Address of site") != std::string::npos &&
            r.Trace.find(" taken from the run's lookup cache\n") != std::string::npos)
            ++tracedFromCache;
        const nlohmann::json doc = nlohmann::json::parse(r.Document);
        ASSERT_EQ(doc["hops"].size(), 1u) << r.Document;
        const nlohmann::json& hop = doc["hops"][0];
        ASSERT_TRUE(hop["remote"]["resolved_by"].is_string()) << r.Document;
        ++by[hop["remote"]["resolved_by"].get<std::string>()];
    }
    EXPECT_EQ(by["system"], 4);
    EXPECT_EQ(by["cache"], 92);
    EXPECT_EQ(tracedFromCache, 92);
    EXPECT_EQ(fetcher->Lookups().Lookups(), 4u);
    EXPECT_EQ(fetcher->Lookups().Hits(), 92u);
    const std::map<std::string, int> asked = TCountingNames::Asked();
    ASSERT_EQ(asked.size(), 4u);
    // One lookup per name: the IPv6 pass the stand-in refuses, then the IPv4 one.
    for (const auto& [name, count] : asked) EXPECT_LE(count, 2) << name;
}

TEST(LookupCache, TheTraceSaysWhenAnAddressCameFromTheCache) {
    THopRecord hop;
    hop.Url = "http://site.cache.test:8080/ok";
    hop.RemoteAddress = "127.0.0.1";
    hop.RemotePort = 8080;
    hop.ResolvedBy = "cache";
    const std::vector<std::string> lines = HopTraceLines(hop, 0);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "* Address of site.cache.test taken from the run's lookup cache");
    hop.ResolvedBy = "system";
    for (const std::string& line : HopTraceLines(hop, 0)) EXPECT_EQ(line.find("lookup cache"), std::string::npos);
}

}  // namespace
}  // namespace hopcheck
