// One URL of the check command: the chain of the second header command, run by a worker
// with settings fixed before the workers start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/settings/runsettings.h"
#include "socket/socketregistry.h"

namespace hopcheck {

class THTTPSend;

// The most of each head a hop's record keeps in check: with up to 256 chains of 21 hops at
// once, each waiting for its JSON document, records of whole heads would cost hundreds of MB.
constexpr size_t CheckHeadKeepLimit = 4 * 1024;

struct TCheckFetchSettings {
    // Everything the twin was configured with: TLS, time-outs, routes, request options and
    // the redirect rules. Shared by the workers, which only read it.
    std::shared_ptr<const TRunSettings> Run = std::make_shared<TRunSettings>();
    // Each result also carries the URL's JSON document.
    bool Json = false;
    // The time each URL's chain may take, in milliseconds (0: no limit); a chain cut by it
    // ends as the limit's network error.
    int64_t MaxTimeMs = 0;
    // A worker keeps its client, and so a kept connection, from one URL to the next; its
    // cookies are dropped before every URL and the client settings applied anew.
    bool KeepConnection = false;
};

// Checks URLs for Jobs workers: each worker has its own client (a new one per URL unless
// KeepConnection) that no other worker touches.
class TCheckFetcher {
public:
    TCheckFetcher(TCheckFetchSettings Settings, int Jobs);
    ~TCheckFetcher();
    TCheckFetcher(const TCheckFetcher&) = delete;
    TCheckFetcher& operator=(const TCheckFetcher&) = delete;

    // Follows Url's redirects with one client (TraceRedirects) and describes the last hop;
    // bodies are read and counted, never kept (KeepDocument off).
    TCheckResult Check(int Worker, const std::string& Url);
    // From any thread: aborts every check running now (its sockets shut down, its operations
    // failing with 10053) and every later one.
    void StopAll();

private:
    const TCheckFetchSettings settings_;
    // One per worker: the sockets of its clients, which StopAll stops.
    std::vector<std::unique_ptr<TSocketRegistry>> registries_;
    std::vector<std::unique_ptr<THTTPSend>> kept_;  // one per worker, used by it alone
};

}  // namespace hopcheck
