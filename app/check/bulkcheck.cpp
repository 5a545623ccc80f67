// The check command's runner: a reader, the workers and the ordered window of results.
#include "app/check/bulkcheck.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hopcheck {

namespace {

using TClock = std::chrono::steady_clock;

struct TJob {
    uint64_t Sequence = 0;
    std::string Url;
};

struct TSlot {
    bool Done = false;
    TCheckResult Result;
};

// Everything the threads of one run share, under Mutex. Held by every thread, so that a
// worker left running after a stop never outlives it.
struct TRunState {
    std::mutex Mutex;
    std::condition_variable WorkReady;   // a job was queued, or the run ends
    std::condition_variable ResultReady; // a slot was filled, or the list ended
    std::condition_variable RoomReady;   // the window moved on, or the run ends
    std::deque<TJob> Queue;
    std::vector<TSlot> Window;           // sequence s lives at s % Window.size()
    uint64_t Read = 0;                   // entries given a sequence number
    uint64_t Emitted = 0;                // the next sequence to hand on
    uint64_t Finished = 0;               // checks that ended before the stop
    TCheckCounts Completed;              // every result done so far, handed on or waiting
    int Running = 0;                     // checks in flight
    bool InputEnded = false;
    bool ReadFailed = false;
    int ReadErrno = 0;
    bool Stopping = false;
    std::atomic<bool> ReaderStop{false};
    TCheckFunction Check;
};

void Count(TCheckCounts& Counts, const TCheckResult& Result) {
    ++Counts.Done;
    if (Result.Outcome < 5)
        ++Counts.PerOutcome[Result.Outcome];
    if (Result.Status)
        ++Counts.PerStatus[*Result.Status];
    else
        ++Counts.NoStatus;
}

void ReaderLoop(const std::shared_ptr<TRunState>& State, TUrlListReader& Input) {
    TRunState& s = *State;
    const uint64_t window = s.Window.size();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s.Mutex);
            s.RoomReady.wait(lock, [&] { return s.Stopping || s.Read < s.Emitted + window; });
            if (s.Stopping)
                return;
        }
        TUrlListEntry entry;
        const TUrlListStep step = Input.Next(entry, s.ReaderStop);
        std::lock_guard<std::mutex> lock(s.Mutex);
        if (step != UL_Entry) {
            s.InputEnded = true;
            s.ReadFailed = step == UL_Failed;
            s.ReadErrno = Input.Errno();
            s.WorkReady.notify_all();
            s.ResultReady.notify_all();
            return;
        }
        if (s.Stopping)
            return;
        const uint64_t sequence = s.Read++;
        if (entry.TooLong || !IsCheckableUrl(entry.Text)) {
            TSlot& slot = s.Window[sequence % window];
            slot.Result = NotAUrlResult(entry.Text);
            slot.Done = true;
            Count(s.Completed, slot.Result);
            ++s.Finished;
            s.ResultReady.notify_all();
        } else {
            s.Queue.push_back({sequence, std::move(entry.Text)});
            s.WorkReady.notify_one();
        }
    }
}

void WorkerLoop(const std::shared_ptr<TRunState>& State, int Worker) {
    TRunState& s = *State;
    for (;;) {
        TJob job;
        {
            std::unique_lock<std::mutex> lock(s.Mutex);
            s.WorkReady.wait(lock, [&] { return s.Stopping || !s.Queue.empty() || s.InputEnded; });
            if (s.Stopping || s.Queue.empty())
                return;
            job = std::move(s.Queue.front());
            s.Queue.pop_front();
            ++s.Running;
        }
        TCheckResult result = s.Check(Worker, job.Url);
        std::lock_guard<std::mutex> lock(s.Mutex);
        --s.Running;
        // A check that ends after the stop is dropped: the summary counts those in flight.
        if (!s.Stopping) {
            TSlot& slot = s.Window[job.Sequence % s.Window.size()];
            slot.Result = std::move(result);
            slot.Done = true;
            Count(s.Completed, slot.Result);
            ++s.Finished;
        }
        s.ResultReady.notify_all();
    }
}

// Moves the done results at the front of the window into Out; the caller holds the lock.
void TakeDone(TRunState& s, std::vector<TCheckResult>& Out) {
    const uint64_t window = s.Window.size();
    while (s.Emitted < s.Read) {
        TSlot& slot = s.Window[s.Emitted % window];
        if (!slot.Done)
            break;
        Out.push_back(std::move(slot.Result));
        slot = TSlot();
        ++s.Emitted;
    }
}

}  // namespace

TCheckResult NotAUrlResult(const std::string& Text) {
    TCheckResult r;
    r.Url = Text;
    r.Outcome = FR_GeneralError;
    r.Error.Text = "not a URL";
    return r;
}

bool TCheckSummary::AllOk() const {
    if (Stopped || ReadFailed)
        return false;
    for (int i = 1; i < 5; ++i)
        if (Counts.PerOutcome[i] != 0)
            return false;
    return true;
}

TCheckSummary RunBulkCheck(TUrlListReader& Input, const TCheckRunSettings& Settings, const std::atomic<bool>& Stop) {
    const int jobs = Settings.Jobs < 1 ? 1 : Settings.Jobs;
    auto state = std::make_shared<TRunState>();
    state->Window.resize(static_cast<size_t>(jobs) * static_cast<size_t>(Settings.WindowPerJob < 1 ? 1 : Settings.WindowPerJob));
    state->Check = Settings.Check;
    TRunState& s = *state;

    const TClock::time_point started = TClock::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(jobs) + 1);
    for (int i = 0; i < jobs; ++i)
        threads.emplace_back(WorkerLoop, state, i);
    threads.emplace_back(ReaderLoop, state, std::ref(Input));

    TCheckSummary summary;
    std::vector<TCheckResult> ready;
    auto handOn = [&] {
        for (const TCheckResult& r : ready) {
            Count(summary.Counts, r);
            if (Settings.Emit)
                Settings.Emit(r);
        }
        ready.clear();
    };
    auto elapsed = [&] { return std::chrono::duration<double>(TClock::now() - started).count(); };
    const auto progressEvery = std::chrono::milliseconds(Settings.ProgressMs < 10 ? 10 : Settings.ProgressMs);
    TClock::time_point nextProgress = started + progressEvery;
    // The stop is looked for at least this often.
    const auto stopEvery = std::chrono::milliseconds(50);

    bool finished = false;
    bool stopped = false;
    while (!finished && !stopped) {
        {
            std::unique_lock<std::mutex> lock(s.Mutex);
            TClock::time_point wakeUp = TClock::now() + stopEvery;
            if (Settings.Progress && nextProgress < wakeUp)
                wakeUp = nextProgress;
            s.ResultReady.wait_until(lock, wakeUp, [&] {
                const bool front = s.Emitted < s.Read && s.Window[s.Emitted % s.Window.size()].Done;
                return front || (s.InputEnded && s.Emitted == s.Read) || Stop.load();
            });
            TakeDone(s, ready);
            if (!ready.empty())
                s.RoomReady.notify_one();
            finished = s.InputEnded && s.Emitted == s.Read && s.Queue.empty() && s.Running == 0;
            if (s.InputEnded && !s.ReadFailed)
                summary.Counts.Total = s.Read;
            summary.ReadFailed = s.ReadFailed;
            summary.ReadErrno = s.ReadErrno;
        }
        handOn();
        stopped = !finished && Stop.load();
        if (Settings.Progress && TClock::now() >= nextProgress) {
            TCheckCounts progress;
            {
                std::lock_guard<std::mutex> lock(s.Mutex);
                progress = s.Completed;
            }
            progress.Total = summary.Counts.Total;
            progress.ElapsedSeconds = elapsed();
            Settings.Progress(progress);
            nextProgress = TClock::now() + progressEvery;
        }
    }

    bool workersLeft = false;
    if (stopped) {
        int inFlight = 0;
        {
            std::lock_guard<std::mutex> lock(s.Mutex);
            s.Stopping = true;
            s.ReaderStop = true;
            summary.NotStarted = s.Queue.size();
            s.Queue.clear();
            inFlight = s.Running;
            s.WorkReady.notify_all();
            s.RoomReady.notify_all();
        }
        if (inFlight > 0 && Settings.AbortChecks)
            Settings.AbortChecks();
        std::unique_lock<std::mutex> lock(s.Mutex);
        s.ResultReady.wait_for(lock, std::chrono::milliseconds(Settings.AbortWaitMs), [&] { return s.Running == 0; });
        workersLeft = s.Running != 0;
        TakeDone(s, ready);
        summary.Stopped = true;
        summary.Finished = s.Finished;
        summary.Aborted = static_cast<uint64_t>(inFlight);
        if (s.InputEnded && !s.ReadFailed)
            summary.Counts.Total = s.Read;
        lock.unlock();
        handOn();
    } else {
        summary.Finished = s.Finished;
    }
    summary.Counts.ElapsedSeconds = elapsed();
    summary.WorkersLeft = workersLeft;

    // The reader looks at its stop flag at least every poll interval, so it is always joined;
    // workers still in a check that does not end are left to it.
    threads.back().join();
    threads.pop_back();
    for (std::thread& t : threads) {
        if (workersLeft)
            t.detach();
        else
            t.join();
    }
    return summary;
}

}  // namespace hopcheck
