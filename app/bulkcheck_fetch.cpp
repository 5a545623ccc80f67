// One URL of the check command: the chain of the second header command with a worker's client.
#include "app/bulkcheck_fetch.h"

#include <chrono>

#include "app/bulkcheck_report.h"
#include "app/hoprecorder.h"
#include "http/httpclient.h"
#include "util/ticks.h"

namespace hopcheck {

namespace {

// True when the client's header list holds a response: a status line came.
bool HasStatusLine(THTTPSend& Client) {
    return Client.Headers().Count() > 0 && Client.Headers()[0].compare(0, 5, "HTTP/") == 0;
}

}  // namespace

TCheckFetcher::TCheckFetcher(TCheckFetchSettings Settings, int Jobs)
    : settings_(std::move(Settings)), kept_(static_cast<size_t>(Jobs < 1 ? 1 : Jobs)) {
    for (size_t i = 0; i < kept_.size(); ++i)
        registries_.push_back(std::make_unique<TSocketRegistry>());
}

void TCheckFetcher::StopAll() {
    for (const std::unique_ptr<TSocketRegistry>& registry : registries_)
        registry->StopAll();
}

TCheckFetcher::~TCheckFetcher() = default;

void TCheckFetcher::Prepare(THTTPSend& Client) const {
    if (settings_.Setup)
        settings_.Setup(Client);
    Client.UserAgent = FetchUserAgent;
}

TCheckResult TCheckFetcher::Check(int Worker, const std::string& Url) {
    // The clients made here join the worker's registry, so StopAll reaches their sockets.
    const TSocketRegistry::TScope scope(*registries_.at(static_cast<size_t>(Worker)));
    std::unique_ptr<THTTPSend> own;
    THTTPSend* client = nullptr;
    if (settings_.KeepConnection) {
        std::unique_ptr<THTTPSend>& kept = kept_.at(static_cast<size_t>(Worker));
        // Nothing of the previous URL's answers carries over but the connection.
        if (!kept)
            kept = std::make_unique<THTTPSend>();
        else
            kept->Cookies().Clear();
        client = kept.get();
    } else {
        own = std::make_unique<THTTPSend>();
        client = own.get();
    }
    Prepare(*client);

    // The URL's own time: every hop of its chain shares one deadline.
    if (settings_.MaxTimeMs > 0)
        client->Sock().Deadline = TDeadline::After(settings_.MaxTimeMs);
    TFetchOptions options = settings_.Fetch;
    options.CountBodiesOnly = true;
    auto requestOptions = RequestOptionsHook(settings_.Request, Url);
    if (settings_.Route) {
        options.BeforeRequest = [this, requestOptions](THTTPSend& Client, const std::string& HopUrl) {
            settings_.Route(Client, HopUrl);
            requestOptions(Client, HopUrl);
        };
    } else {
        options.BeforeRequest = std::move(requestOptions);
    }
    THopRecorder recorder;
    options.Recorder = settings_.Json ? &recorder : nullptr;

    const auto started = std::chrono::steady_clock::now();
    TUrlInfo info;
    TraceRedirects(Url, client, false, info, options);
    const auto took = std::chrono::steady_clock::now() - started;

    TCheckResult r;
    r.Url = Url;
    r.Outcome = info.Outcome;
    r.Redirects = info.Redirects;
    r.FinalUrl = info.FinalUrl;
    r.TotalMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    r.ErrorCode = info.ErrorCode;
    r.ErrorText = info.ErrorText;
    if (!info.ErrorReason.empty())
        r.ErrorText += " (" + info.ErrorReason + ")";  // as the twin writes it
    if (client->ResultCode() != 0 && (info.Outcome != FR_NetworkError || HasStatusLine(*client)))
        r.Status = client->ResultCode();
    if (settings_.Json) {
        r.Document = CheckResultJson(r, recorder.TakeHops());
    }
    return r;
}

}  // namespace hopcheck
