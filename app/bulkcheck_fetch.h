// One URL of the check command: the chain of the second header command, run by a worker
// with settings fixed before the workers start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/FetchWrap1.h"
#include "app/bulkcheck.h"
#include "app/requestoptions.h"
#include "socket/socketregistry.h"

namespace hopcheck {

class THTTPSend;

struct TCheckFetchSettings {
    // Applied to every client a worker creates, before the User-Agent "FetchWrap1" is set
    // (TLS, proxy and time-out settings). It must only read what it captured.
    std::function<void(THTTPSend& Client)> Setup;
    // The redirect bound and which codes are followed (BeforeRequest and Recorder are set
    // per URL and ignored here).
    TFetchOptions Fetch;
    // Applied before every request of a URL's chain, each hop's included: the route of the
    // URL about to be requested (its proxy), as the fetch routines' RequestSetup does.
    std::function<void(THTTPSend& Client, const std::string& Url)> Route;
    // Applied to every request of a URL's chain, as the twin's commands apply them.
    TRequestOptions Request;
    // Each result also carries the URL's JSON document.
    bool Json = false;
    // The time each URL's chain may take, in milliseconds (0: no limit); a chain cut by it
    // ends as the limit's network error.
    int64_t MaxTimeMs = 0;
    // A worker keeps its client, and so a kept connection, from one URL to the next; its
    // cookies are dropped before every URL and the credentials set anew by Setup.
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
    // Gives Client the settings' setup and the user agent (its bodies are counted through the
    // fetch options' CountBodiesOnly).
    void Prepare(THTTPSend& Client) const;

    const TCheckFetchSettings settings_;
    // One per worker: the sockets of its clients, which StopAll stops.
    std::vector<std::unique_ptr<TSocketRegistry>> registries_;
    std::vector<std::unique_ptr<THTTPSend>> kept_;  // one per worker, used by it alone
};

}  // namespace hopcheck
