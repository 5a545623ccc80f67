// SPDX-License-Identifier: MIT
// One URL of the check command: the chain of the second header command with a worker's client.
#include "app/check/bulkcheck_fetch.h"

#include <chrono>

#include "app/check/bulkcheck_report.h"
#include "app/check/check_html.h"
#include "app/core/typedurl.h"
#include "app/hops/hoprecorder.h"
#include "app/hops/hoptrace.h"
#include "http/http1_pool.h"
#include "http/http2_shared.h"
#include "http/httpclient.h"
#include "util/textutil.h"
#include "util/ticks.h"
#include "util/url.h"

namespace hopcheck {

namespace {

// True when the client's header list holds a response: a status line came.
bool HasStatusLine(THTTPSend& Client) {
    return Client.Headers().Count() > 0 && Client.Headers()[0].compare(0, 5, "HTTP/") == 0;
}

// A line whose URL is checkable but whose expectation is not: it is not fetched.
TCheckResult BadExpectationResult(const TListLine& Line) {
    TCheckResult r;
    r.Url = Line.Url;
    r.Outcome = FR_GeneralError;
    r.Error.Text = "bad expectation: " + Line.Problem;
    r.Verdict = CV_Failed;
    return r;
}

}  // namespace

std::string CheckTraceText(const std::vector<THopRecord>& Hops, TFetchResult Outcome) {
    std::string text;
    for (size_t i = 0; i < Hops.size(); ++i)
        for (const std::string& line : HopTraceLines(Hops[i], static_cast<int>(i))) text += line + '\n';
    if (const std::optional<TRedirectLoop> loop = FindRedirectLoop(Hops, Outcome)) text += LoopTraceLine(*loop) + '\n';
    return text;
}

std::string CheckLineHost(const std::string& Text) {
    std::string url;
    std::string problem;
    if (!CheckTypedUrl(Text.substr(0, Text.find('\t')), url, problem)) return std::string();
    const TUrlParts parts = SplitRequestUrl(url);
    return LowerAscii(parts.Host) + ":" + parts.Port;
}

TCheckFetcher::TCheckFetcher(TCheckFetchSettings Settings, int Jobs)
    : settings_(std::move(Settings)), kept_(static_cast<size_t>(Jobs < 1 ? 1 : Jobs)) {
    for (size_t i = 0; i < kept_.size(); ++i)
        registries_.push_back(std::make_unique<TSocketRegistry>());
    if (settings_.ShareHttp2)
        http2Pool_ = std::make_unique<THttp2Pool>(
            THttp2HeadLimits{HttpHeadLineLimit, HttpHeadSizeLimit, HttpHeadLineCountLimit});
    else if (settings_.KeepConnection)
        http1Pool_ = std::make_unique<THttp1Pool>(2 * kept_.size());
}

int TCheckFetcher::SharedConnectionsOpened() const { return http2Pool_ ? http2Pool_->Opened() : 0; }

uint64_t TCheckFetcher::KeptConnectionsTaken() const { return http1Pool_ ? http1Pool_->TakenCount() : 0; }

void TCheckFetcher::StopAll() {
    for (const std::unique_ptr<TSocketRegistry>& registry : registries_)
        registry->StopAll();
}

TCheckFetcher::~TCheckFetcher() = default;

TCheckResult TCheckFetcher::Check(int Worker, const std::string& Text) {
    // The list's text is what the result names; the chain starts at its href.
    const TListLine line = ReadListLine(Text);
    std::string Url;
    std::string problem;
    if (!CheckTypedUrl(line.Url, Url, problem))
        return NotAUrlResult(Text);
    if (!line.Problem.empty())
        return FinishResult(BadExpectationResult(line));
    // The clients made here join the worker's registry, so StopAll reaches their sockets.
    const TSocketRegistry::TScope scope(*registries_.at(static_cast<size_t>(Worker)));
    // And look their names up through the run's cache.
    const TLookupCache::TScope lookups(lookups_);
    // And resume the TLS sessions of the servers the run has met.
    const TTlsSessionCache::TScope sessions(sessions_);
    TFetchOptions options = FetchOptionsFor(settings_.Run, Url);
    options.CountBodiesOnly = true;
    std::unique_ptr<THTTPSend> own;
    THTTPSend* client = nullptr;
    if (settings_.KeepConnection) {
        std::unique_ptr<THTTPSend>& kept = kept_.at(static_cast<size_t>(Worker));
        // Nothing of the previous URL's answers carries over but the connection.
        if (!kept)
            kept = std::make_unique<THTTPSend>();
        else
            kept->Cookies().Clear();
        PrepareFetchClient(*kept, options);
        client = kept.get();
    } else {
        own = NewFetchClient(options);
        client = own.get();
    }

    client->Http2Pool = http2Pool_.get();
    client->Http1Pool = http1Pool_.get();
    // The URL's own time: every hop of its chain shares one deadline.
    if (settings_.MaxTimeMs > 0)
        client->Sock().Deadline = TDeadline::After(settings_.MaxTimeMs);
    THopRecorder recorder;
    recorder.HeadKeepLimit = CheckHeadKeepLimit;
    if (settings_.Json || settings_.Html || settings_.Trace)
        options.Observers.push_back(&recorder);
    TFirstStatusObserver firstStatus;
    if (line.Expected)
        options.Observers.push_back(&firstStatus);

    const auto started = std::chrono::steady_clock::now();
    TUrlInfo info;
    TraceRedirects(Url, client, false, info, options);
    const auto took = std::chrono::steady_clock::now() - started;
    // The connection the chain ended on serves whichever worker goes there next.
    client->ParkConnection();

    TCheckResult r;
    r.Url = line.Url;
    r.Outcome = info.Outcome;
    r.Redirects = info.Redirects;
    r.FinalUrl = info.FinalUrl;
    r.TotalMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    r.Error = info.Error;
    if (client->ResultCode() != 0 && (info.Outcome != FR_NetworkError || HasStatusLine(*client)))
        r.Status = client->ResultCode();
    if (line.Expected) {
        r.Expected = line.Expected;
        r.Verdict = JudgeChain({r.Outcome, firstStatus.Status(), info.Redirects, r.FinalUrl}, *line.Expected,
                               settings_.MaxRedirectsExpected);
    }
    if (settings_.Trace) r.Trace = CheckTraceText(recorder.Hops(), r.Outcome);
    return FinishResult(std::move(r), recorder.TakeHops());
}

TCheckResult TCheckFetcher::FinishResult(TCheckResult Result, std::vector<THopRecord> Hops) const {
    if (settings_.Json)
        Result.Document = CheckResultJson(Result, std::move(Hops));
    else if (settings_.Html)
        Result.Document = CheckHtmlCells(Result, Hops);
    return Result;
}

}  // namespace hopcheck
