// SPDX-License-Identifier: MIT
// The window's worker thread: runs the commands off the window's thread and hands their lines
// back; and the echo routine that writes into Memo1 from any thread.
#include "app/window/Unit1_worker.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "app/window/Unit1.h"
#include "app/window/Unit1_text.h"
#include "app/hops/hoprecorder.h"
#include "platform/sockapi.h"
#include "platform/sockerrors.h"
#include "platform/tlsapi.h"
#include "socket/blocksocket.h"

namespace hopcheck {

namespace {
thread_local TCommandRun* t_run = nullptr;
}  // namespace

TCommandRun* CurrentRun() { return t_run; }

TCommandWorker::TCommandWorker(TLineSink AddLine) : addLine_(std::move(AddLine)) {
    // Connected by name: a queued call across the threads then reaches the slot through the
    // meta-object alone, and the only data the threads share is behind mutex_.
    connect(this, SIGNAL(Queued()), this, SLOT(RunQueued()), Qt::QueuedConnection);
}

TCommandWorker::~TCommandWorker() = default;

void TCommandWorker::Submit(std::shared_ptr<TCommandRun> Run) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(Run));
    }
    emit Queued();
}

std::vector<std::shared_ptr<TCommandRun>> TCommandWorker::TakeEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<TCommandRun>> ended;
    ended.swap(ended_);
    return ended;
}

void TCommandWorker::RunQueued() {
    for (;;) {
        std::shared_ptr<TCommandRun> run;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return;
            run = std::move(queue_.front());
            queue_.pop_front();
        }
        Execute(*run);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_.push_back(std::move(run));
        }
        emit Ended();
    }
}

namespace {
// A command is one more user of the socket interface while it runs: a thread left inside a
// name lookup when the program ends keeps the entries it is about to call.
class TSocketInterfaceUse {
public:
    TSocketInterfaceUse() : loaded_(LoadSocketInterface(std::string())) {}
    ~TSocketInterfaceUse() {
        if (loaded_) UnloadSocketInterface();
    }
    TSocketInterfaceUse(const TSocketInterfaceUse&) = delete;
    TSocketInterfaceUse& operator=(const TSocketInterfaceUse&) = delete;

private:
    bool loaded_;
};
}  // namespace

// Tells the window of each hop as it begins, through the run's live records.
class TCommandWorker::THopCounter final : public THopObserver {
public:
    THopCounter(TCommandWorker& Worker, TCommandRun& Run) : worker_(Worker), run_(Run) {}
    void BeginHop(THTTPSend&, const std::string& Url) override {
        {
            std::lock_guard<std::mutex> lock(run_.LiveMutex);
            run_.LiveUrl = Url;
        }
        emit worker_.HopStarted(++hop_);
    }
    void EndHop(THTTPSend&, bool, const TRedirectDecision&) override {}

private:
    TCommandWorker& worker_;
    TCommandRun& run_;
    int hop_ = 0;
};

TCommandResult TCommandWorker::RunCommand(TCommandRun& Run, std::vector<THopRecord>* Hops) {
    THopRecorder recorder;
    TFetchOptions options = FetchOptionsFor(Run.Settings, Run.Url);
    // The window hears of each hop of the first run; a run again for the report is silent.
    THopCounter counter(*this, Run);
    if (Hops) {
        options.Observers.push_back(&counter);
        recorder.OnHopDone = [this, &Run](const THopRecord& Hop, int) {
            {
                std::lock_guard<std::mutex> lock(Run.LiveMutex);
                Run.LiveHops.push_back(Hop);
                Run.LiveUrl.clear();
            }
            emit HopEnded();
        };
    }
    options.Observers.push_back(&recorder);
    Run.ReportText.clear();
    try {
        const TCommandResult result = RunFetchCommand(Run.Kind, Run.Url, addLine_, options, &Run.FinalUrl);
        if (Hops) *Hops = recorder.TakeHops();
        return result;
    } catch (...) {
        // The hops made before the exception are kept too.
        if (Hops) *Hops = recorder.TakeHops();
        throw;
    }
}

void TCommandWorker::Execute(TCommandRun& Run) {
    const TSocketInterfaceUse use;
    const TSocketRegistry::TScope scope(Run.Sockets);
    t_run = &Run;
    try {
        Run.Result = RunCommand(Run, &Run.Hops);
        if (Run.Sockets.Interrupted()) {
            if (Run.Result.Outcome != FR_NetworkError) {
                // The stop cut an exchange short that still counted as complete (a body read
                // until the server closes): the command's report is that of its stopped
                // connection, which the stopped sockets now give at once.
                Run.Shown.clear();
                Run.Result = RunCommand(Run, nullptr);
            }
            Run.Stopped = true;
            Run.Result.Outcome = FR_NetworkError;
            Run.Result.Error = TFailure{SE_ConnectionAborted, TBlockSocket::GetErrorDesc(SE_ConnectionAborted), ""};
        }
    } catch (const std::exception& e) {
        Run.Failed = true;
        Run.Exception = e.what();
    } catch (...) {
        Run.Failed = true;
        Run.Exception = "Unknown exception.";
    }
    t_run = nullptr;
}

namespace {
// The commands' thread: its event loop, then the release of what the TLS library keeps for
// it, done here because a wait for the thread returns before the thread's own exit runs.
class TCommandQThread final : public QThread {
protected:
    void run() override {
        QThread::run();
        TlsThreadStop();
    }
};
}  // namespace

TCommandThread::TCommandThread(TLineSink AddLine)
    : thread_(new TCommandQThread), worker_(new TCommandWorker(std::move(AddLine))) {
    thread_->setObjectName(QStringLiteral("hopcheck commands"));
    worker_->moveToThread(thread_);
    thread_->start();
}

TCommandThread::~TCommandThread() {
    if (!released_) Finish(QDeadlineTimer(QDeadlineTimer::Forever));
}

void TCommandThread::Quit() {
    if (!released_) thread_->quit();
}

bool TCommandThread::Finish(QDeadlineTimer Deadline) {
    if (released_) return true;
    released_ = true;
    thread_->quit();
    if (!thread_->wait(Deadline)) {
        // Left to end by itself: it only writes into its own run from now on. The two stay
        // allocated for good, listed where the program can still reach them.
        QObject::disconnect(worker_, nullptr, nullptr, nullptr);
        static auto* const leftBehind = new std::vector<std::pair<QThread*, TCommandWorker*>>;
        leftBehind->emplace_back(thread_, worker_);
        return false;
    }
    // The worker's last hand-over went through this lock: everything it did is visible here.
    (void)worker_->TakeEnded();
    delete worker_;
    delete thread_;
    return true;
}

TMemoEcho::TMemoEcho(TForm1* Window) : window_(Window) {}

void TMemoEcho::Write(const std::string& Line) {
    // A command's lines also go into its report, as the twin writes them.
    if (TCommandRun* run = CurrentRun()) AppendReportLine(run->ReportText, Line.data(), Line.size());
    Add(DisplayLine(Line));
}

void TMemoEcho::WriteDocument(const char* Data, size_t Size) {
    if (TCommandRun* run = CurrentRun()) AppendReportLine(run->ReportText, Data, Size);
    Add(DisplayDocument(Data, Size));
}

void TMemoEcho::Add(QString Line) {
    // A command's lines are made ready for the box on its own thread, so a long document
    // costs the window's thread only its insertion.
    if (TCommandRun* run = CurrentRun()) {
        run->Shown.push_back(std::move(Line));
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (window_ == nullptr) return;
    if (QThread::currentThread() == window_->thread()) {
        TForm1* window = window_;
        lock.unlock();
        window->AddShownLine(std::move(Line));
        return;
    }
    pending_.push_back(std::move(Line));
    if (pending_.size() == 1)
        QMetaObject::invokeMethod(window_, "AddPendingEcho", Qt::QueuedConnection);
}

std::vector<QString> TMemoEcho::TakePending() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QString> lines;
    lines.swap(pending_);
    return lines;
}

void TMemoEcho::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    pending_.clear();
}

}  // namespace hopcheck
