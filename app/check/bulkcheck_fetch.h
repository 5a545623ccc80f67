// SPDX-License-Identifier: MIT
// One URL of the check command: the chain of the second header command, run by a worker
// with settings fixed before the workers start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/hops/hoprecord.h"
#include "app/settings/runsettings.h"
#include "socket/lookupcache.h"
#include "socket/socketregistry.h"
#include "socket/tlssessioncache.h"

namespace hopcheck {

class THTTPSend;
class THttp1Pool;
class THttp2Pool;

// The most of each head a hop's record keeps in check: with thousands of chains of up to 21
// hops at once, each waiting for its JSON document, records of whole heads would cost GBs.
constexpr size_t CheckHeadKeepLimit = 4 * 1024;

struct TCheckFetchSettings {
    // Everything the twin was configured with: TLS, time-outs, routes, request options and
    // the redirect rules. Shared by the workers, which only read it.
    std::shared_ptr<const TRunSettings> Run = std::make_shared<TRunSettings>();
    // Each result also carries the URL's JSON document.
    bool Json = false;
    // Each result also carries the URL's row of the HTML report.
    bool Html = false;
    // Each result also carries the trace of its hops, as -v writes it for a header command.
    bool Trace = false;
    // The most redirects a chain may take and still be as expected.
    int MaxRedirectsExpected = 1;
    // The time each URL's chain may take, in milliseconds (0: no limit); a chain cut by it
    // ends as the limit's network error.
    int64_t MaxTimeMs = 0;
    // A worker keeps its client from one URL to the next (its cookies dropped before every
    // URL and the client settings applied anew), and the workers keep their HTTP/1.x
    // connections per server for each other: a hop takes one kept for its server and way
    // whichever worker used it before (at most two per worker kept idle: a chain
    // that crosses servers leaves one at each).
    bool KeepConnection = false;
    // The workers share one HTTP/2 connection per origin, each URL's requests a stream on it
    // (Protocol "2" only; an origin that does not take h2 is spoken to as with --http1.1).
    bool ShareHttp2 = false;
};

// The trace of a URL's hops as -v writes it for a header command (each line ending in LF),
// with the loop's line when the chain ended in one.
std::string CheckTraceText(const std::vector<THopRecord>& Hops, TFetchResult Outcome);

// The host a list line's URL connects to first, as "host:port" (the host lower-cased), the
// unit --per-host counts in; "" for a line that is no URL.
std::string CheckLineHost(const std::string& Line);

// Checks URLs for Jobs workers: each worker has its own client (a new one per URL unless
// KeepConnection) that no other worker touches.
class TCheckFetcher {
public:
    TCheckFetcher(TCheckFetchSettings Settings, int Jobs);
    ~TCheckFetcher();
    TCheckFetcher(const TCheckFetcher&) = delete;
    TCheckFetcher& operator=(const TCheckFetcher&) = delete;

    // Follows the redirects of Line's URL with one client (TraceRedirects) and describes the
    // last hop, judged against Line's expectation when it carries one; bodies are read and
    // counted, never kept (KeepDocument off). A line whose expectation cannot be read is not
    // fetched: outcome FR_GeneralError, the reason as its error, verdict CV_Failed.
    TCheckResult Check(int Worker, const std::string& Line);
    // From any thread: aborts every check running now (its sockets shut down, its operations
    // failing with 10053) and every later one.
    void StopAll();

    // The connections opened by the shared pool so far (0 without ShareHttp2).
    int SharedConnectionsOpened() const;
    // The HTTP/1.x connections one hop handed to a later one so far, its own worker's or
    // another's (0 without KeepConnection, and under ShareHttp2).
    uint64_t KeptConnectionsTaken() const;
    // The run's lookup cache, which every worker's sockets look their names up through.
    const TLookupCache& Lookups() const { return lookups_; }
    // The run's TLS sessions, which every worker's handshakes offer and keep.
    const TTlsSessionCache& TlsSessions() const { return sessions_; }

private:
    // Result with its document in the report's format, when the report needs one.
    TCheckResult FinishResult(TCheckResult Result, std::vector<THopRecord> Hops = {}) const;

    const TCheckFetchSettings settings_;
    // Names to addresses for the whole run, kept 60 s, shared by the workers.
    TLookupCache lookups_{60000};
    // The TLS sessions of the run, per server, which the workers resume.
    TTlsSessionCache sessions_;
    // One per worker: the sockets of its clients, which StopAll stops.
    std::vector<std::unique_ptr<TSocketRegistry>> registries_;
    // With ShareHttp2: the workers' shared HTTP/2 connections, whose sockets joined the
    // workers' registries: destroyed after the clients, before the registries.
    std::unique_ptr<THttp2Pool> http2Pool_;
    // With KeepConnection (not ShareHttp2): the idle HTTP/1.x connections the workers hand
    // each other, whose sockets joined the workers' registries, destroyed as http2Pool_.
    std::unique_ptr<THttp1Pool> http1Pool_;
    std::vector<std::unique_ptr<THTTPSend>> kept_;  // one per worker, used by it alone
};

}  // namespace hopcheck
