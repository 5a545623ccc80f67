// SPDX-License-Identifier: MIT
// The shared bindings used from many threads at once, as the check command's workers use
// them: the TLS binding's first load, the lookups (classic and address-info), and checks of
// https URLs against nginx. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/check/bulkcheck_fetch.h"
#include "http/httpclient.h"
#include "platform/tlsapi.h"
#include "socket/blocksocket.h"
#include "tests/support/test_sockets.h"
#include "tests/tls/tls_support.h"

namespace hopcheck {
namespace {

// Runs Body on Count threads that all start together.
void OnThreads(int Count, const std::function<void(int Index)>& Body) {
    std::mutex mutex;
    std::condition_variable go;
    int waiting = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < Count; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++waiting == Count)
                    go.notify_all();
                else
                    go.wait(lock, [&] { return waiting == Count; });
            }
            Body(i);
        });
    }
    for (std::thread& t : threads)
        t.join();
}

TEST(SharedBindings, TheTlsLibraryLoadsOnceWhenManyThreadsUseItFirst) {
    UnloadTlsLibrary();
    ASSERT_FALSE(TlsLibraryLoaded());
    std::atomic<int> methods{0};
    std::atomic<int> contexts{0};
    OnThreads(16, [&](int) {
        const TTlsMethod* method = SslV23Method();
        if (method == nullptr)
            return;
        ++methods;
        if (TTlsContext* context = SslCtxNew(method)) {
            ++contexts;
            SslCtxFree(context);
        }
    });
    EXPECT_EQ(methods.load(), 16);
    EXPECT_EQ(contexts.load(), 16);
    EXPECT_TRUE(TlsLibraryLoaded());
    const TLibraryHandle handle = TlsLibraryHandle;
    EXPECT_TRUE(LoadTlsLibrary());
    EXPECT_EQ(TlsLibraryHandle, handle);
}

// Every thread looks up the same names many times, on the path the flags choose.
void LookUpTogether() {
    std::atomic<int> wrong{0};
    OnThreads(12, [&](int Index) {
        test::TStreamSocket socket;
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> list;
            socket.LookupHost(i % 2 ? "localhost" : "127.0.0.1", list);
            if (list.empty() || list.front() != "127.0.0.1")
                ++wrong;
            if (socket.LookupPort(Index % 2 ? "http" : "80") != 80)
                ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SharedBindings, LookupsFromManyThreadsOnTheAddressInfoPath) { LookUpTogether(); }

TEST(SharedBindings, LookupsFromManyThreadsOnTheClassicPath) {
    test::TClassicLookupScope classic;
    LookUpTogether();
}

// Within a run the workers resume the TLS sessions of a server they have met: of 48 https
// URLs checked by 4 workers, only the first few handshakes are full ones.
TEST(SharedBindings, WorkersResumeTheTlsSessionsOfAServerTheyHaveMet) {
    const test::TTestCerts& certs = test::TestCerts();
    ASSERT_TRUE(certs.Error.empty()) << certs.Error;
    std::unique_ptr<test::TNginxServer> server = test::MakeTlsNginx();
    server->WriteFile("page.html", "<p>page</p>\n");
    ASSERT_TRUE(server->Start()) << server->Error();
    TCheckFetchSettings settings;
    auto trusting = std::make_shared<TRunSettings>();
    trusting->CaFile = certs.CaFile;
    settings.Run = trusting;
    auto fetcher = std::make_shared<TCheckFetcher>(settings, 4);
    const std::string url = "https://localhost:" + std::to_string(server->Port(0)) + "/page.html";
    std::atomic<int> wrong{0};
    OnThreads(4, [&](int Worker) {
        for (int i = 0; i < 12; ++i) {
            const TCheckResult r = fetcher->Check(Worker, url);
            if (r.Outcome != FR_Ok || r.Status.value_or(0) != 200) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(fetcher->TlsSessions().Handshakes(), 48u);
    EXPECT_GE(fetcher->TlsSessions().Resumed(), 40u);
    // A certificate for another name is refused also after a session of the right one.
    const TCheckResult refused = fetcher->Check(0, "https://localhost:" + std::to_string(server->Port(1)) + "/page.html");
    EXPECT_NE(refused.Outcome, FR_Ok);
}

TEST(SharedBindings, ChecksOfHttpsUrlsFromManyWorkers) {
    const test::TTestCerts& certs = test::TestCerts();
    ASSERT_TRUE(certs.Error.empty()) << certs.Error;
    std::unique_ptr<test::TNginxServer> server = test::MakeTlsNginx();
    server->WriteFile("page.html", "<p>page</p>\n");
    ASSERT_TRUE(server->Start()) << server->Error();

    // Alternating https URLs and plain URLs that redirect to https.
    std::string list;
    for (int i = 0; i < 48; ++i)
        list += (i % 2 ? "http://localhost:" + std::to_string(server->Port(2))
                       : "https://localhost:" + std::to_string(server->Port(0))) +
                "/page.html\n";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], list.data(), list.size()), static_cast<ssize_t>(list.size()));
    ::close(fds[1]);

    TCheckFetchSettings settings;
    auto trusting = std::make_shared<TRunSettings>();
    trusting->CaFile = certs.CaFile;
    settings.Run = trusting;
    auto fetcher = std::make_shared<TCheckFetcher>(settings, 8);
    TCheckRunSettings run;
    run.Jobs = 8;
    run.Check = [fetcher](int Worker, const std::string& Url) { return fetcher->Check(Worker, Url); };
    std::vector<TCheckResult> results;
    run.Emit = [&](const TCheckResult& r) { results.push_back(r); };
    TUrlListReader reader(fds[0]);
    std::atomic<bool> stop{false};
    const TCheckSummary summary = RunBulkCheck(reader, run, stop);
    ::close(fds[0]);

    ASSERT_EQ(results.size(), 48u);
    for (size_t i = 0; i < results.size(); ++i) {
        const TCheckResult& r = results[i];
        EXPECT_EQ(r.Outcome, FR_Ok) << r.Url << " " << r.Error.Code << " " << FailureText(r.Error);
        EXPECT_EQ(r.Status.value_or(0), 200) << r.Url;
        EXPECT_EQ(r.Redirects.value_or(-1), i % 2 ? 1 : 0) << r.Url;
        EXPECT_EQ(r.FinalUrl, "https://localhost:" + std::to_string(server->Port(0)) + "/page.html");
    }
    EXPECT_TRUE(summary.AllOk());

    // A certificate for another name: refused, with the library's reason after the text.
    TCheckFetcher strict(settings, 1);
    const TCheckResult refused = strict.Check(0, "https://localhost:" + std::to_string(server->Port(1)) + "/page.html");
    EXPECT_EQ(refused.Outcome, FR_NetworkError);
    EXPECT_EQ(refused.Error.Code, 10013);
    EXPECT_NE(FailureText(refused.Error).find("Permission denied ("), std::string::npos) << FailureText(refused.Error);
    EXPECT_EQ(FailureText(refused.Error).back(), ')') << FailureText(refused.Error);
    EXPECT_FALSE(refused.Status.has_value());
}

}  // namespace
}  // namespace hopcheck
