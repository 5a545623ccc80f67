// SPDX-License-Identifier: MIT
// The check command's runner: a reader, the workers and the ordered window of results.
#include "app/check/bulkcheck.h"

#include "app/check/orderedwindow.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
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
    std::string Host;  // with a limit per host: the host HostOf names
};

// With a limit per host: a host's checks in flight and its entries waiting for one to end.
struct THostLoad {
    int InFlight = 0;
    std::deque<TJob> Waiting;
};

// What a waiting result holds, as its place in the window counts it.
size_t ResultBytes(const TCheckResult& Result) {
    return sizeof Result + Result.Url.size() + Result.FinalUrl.size() + Result.Error.Text.size() +
           Result.Error.Reason.size() + Result.Document.size() + Result.Trace.size();
}

// What an entry waiting for its host holds.
size_t JobBytes(const TJob& Job) { return sizeof Job + Job.Url.size() + Job.Host.size(); }

// Everything the threads of one run share, under Mutex. Held by every thread, so that a
// worker left running after a stop never outlives it.
struct TRunState {
    std::mutex Mutex;
    std::condition_variable WorkReady;   // a job was queued, or the run ends
    std::condition_variable ResultReady; // a slot was filled, or the list ended
    std::condition_variable RoomReady;   // the window moved on, or the run ends
    std::deque<TJob> Queue;              // jobs a worker may take, in input order
    // With a limit per host: the hosts with checks in flight or entries waiting.
    std::map<std::string, THostLoad> Hosts;
    uint64_t WaitingCount = 0;           // entries waiting for their host
    size_t WaitingBytes = 0;             // their texts' bytes (JobBytes)
    int PerHost = 0;
    std::function<std::string(const std::string&)> HostOf;
    // The results waiting for an earlier one, bounded in places and bytes.
    TOrderedWindow<TCheckResult> Window;
    uint64_t Read = 0;                   // entries given a sequence number
    uint64_t Finished = 0;               // checks that ended before the stop
    TCheckCounts Completed;              // every result done so far, handed on or waiting
    int Running = 0;                     // checks in flight
    bool InputEnded = false;
    bool ReadFailed = false;
    int ReadErrno = 0;
    bool Stopping = false;
    std::atomic<bool> ReaderStop{false};
    TCheckFunction Check;
    size_t Jobs = 1;

    TRunState(size_t Places, size_t Bytes) : Window(Places, Bytes) {}
    // Puts the result of Sequence into the window and counts it.
    void Finish(uint64_t Sequence, TCheckResult Result) {
        CountCheckResult(Completed, Result);
        ++Finished;
        const size_t bytes = ResultBytes(Result);
        Window.Put(Sequence, std::move(Result), bytes);
    }
    // True when the reader may read one more entry: the window has its place and bytes (the
    // entries waiting for their host counted in), and no more than one job per worker is queued.
    bool ReaderMayRead() const { return Window.HasRoom(Read, WaitingBytes) && Queue.size() < Jobs; }
    // Queues Job, or with a limit per host puts it aside while its host has its number.
    void Enqueue(TJob Job) {
        if (PerHost > 0) {
            THostLoad& load = Hosts[Job.Host];
            if (load.InFlight >= PerHost) {
                ++WaitingCount;
                WaitingBytes += JobBytes(Job);
                load.Waiting.push_back(std::move(Job));
                return;
            }
            ++load.InFlight;
        }
        Queue.push_back(std::move(Job));
        WorkReady.notify_one();
    }
    // With a limit per host: a check of Host ended; the first entry waiting for it is queued
    // in its input order among the others.
    void HostDone(const std::string& Host) {
        if (PerHost <= 0) return;
        const auto found = Hosts.find(Host);
        if (found == Hosts.end()) return;
        THostLoad& load = found->second;
        --load.InFlight;
        if (!load.Waiting.empty()) {
            TJob job = std::move(load.Waiting.front());
            load.Waiting.pop_front();
            --WaitingCount;
            WaitingBytes -= JobBytes(job);
            ++load.InFlight;
            auto at = Queue.begin();
            while (at != Queue.end() && at->Sequence < job.Sequence) ++at;
            Queue.insert(at, std::move(job));
            WorkReady.notify_one();
        } else if (load.InFlight == 0) {
            Hosts.erase(found);
        }
    }
};

void ReaderLoop(const std::shared_ptr<TRunState>& State, TUrlListReader& Input) {
    TRunState& s = *State;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s.Mutex);
            // No further ahead than one entry waiting per worker: what the window's bytes
            // bound can hold back is then only what is being checked or queued.
            // Entries waiting for a busy host do not count against that: they wait in the
            // window's places and bytes, and the rest of the list goes on meanwhile.
            s.RoomReady.wait(lock, [&] { return s.Stopping || s.ReaderMayRead(); });
            if (s.Stopping)
                return;
        }
        TUrlListEntry entry;
        const TUrlListStep step = Input.Next(entry, s.ReaderStop);
        // What the entry is, read before the lock that the workers wait on (the limit per
        // host and HostOf are fixed before the threads start).
        const bool checkable = step == UL_Entry && !entry.TooLong && IsCheckableLine(entry.Text);
        std::string host;
        if (checkable && s.PerHost > 0) host = s.HostOf(entry.Text);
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
        if (!checkable) {
            s.Finish(sequence, NotAUrlResult(entry.Text));
            s.ResultReady.notify_all();
        } else {
            s.Enqueue(TJob{sequence, std::move(entry.Text), std::move(host)});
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
            s.RoomReady.notify_one();
        }
        TCheckResult result = s.Check(Worker, job.Url);
        std::lock_guard<std::mutex> lock(s.Mutex);
        --s.Running;
        s.HostDone(job.Host);
        s.RoomReady.notify_one();
        // A check that ends after the stop is dropped: the summary counts those in flight.
        if (!s.Stopping) s.Finish(job.Sequence, std::move(result));
        s.ResultReady.notify_all();
    }
}

// Moves the done results at the front of the window into Out; the caller holds the lock.
void TakeDone(TRunState& s, std::vector<TCheckResult>& Out) { s.Window.TakeReady(s.Read, Out); }

double SecondsSince(TClock::time_point Started) {
    return std::chrono::duration<double>(TClock::now() - Started).count();
}

// The state of a run with Jobs workers: its window of Settings.WindowPerJob places per worker
// and Settings.WindowBytes bytes, and its copy of the check.
std::shared_ptr<TRunState> MakeRunState(const TCheckRunSettings& Settings, int Jobs) {
    const size_t places = static_cast<size_t>(Jobs) * static_cast<size_t>(Settings.WindowPerJob < 1 ? 1 : Settings.WindowPerJob);
    auto state = std::make_shared<TRunState>(places, Settings.WindowBytes);
    state->Check = Settings.Check;
    state->Jobs = static_cast<size_t>(Jobs);
    state->PerHost = Settings.HostOf ? Settings.PerHost : 0;
    state->HostOf = Settings.HostOf;
    return state;
}

// The workers, then the reader last.
std::vector<std::thread> StartThreads(const std::shared_ptr<TRunState>& State, int Jobs, TUrlListReader& Input) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(Jobs) + 1);
    for (int i = 0; i < Jobs; ++i)
        threads.emplace_back(WorkerLoop, State, i);
    threads.emplace_back(ReaderLoop, State, std::ref(Input));
    return threads;
}

// Waits until the front result is done, the list is done, Stop is set, the progress is due or
// the stop's interval has passed, then moves the done results at the front into Ready and the
// reader's state into Summary. True when the run has finished: the list read, every result
// taken and no check left.
bool WaitAndTakeDone(TRunState& s, const TCheckRunSettings& Settings, const std::atomic<bool>& Stop,
                     TClock::time_point NextProgress, std::vector<TCheckResult>& Ready, TCheckSummary& Summary) {
    // The stop is looked for at least this often.
    const auto stopEvery = std::chrono::milliseconds(50);
    std::unique_lock<std::mutex> lock(s.Mutex);
    TClock::time_point wakeUp = TClock::now() + stopEvery;
    if (Settings.Progress && NextProgress < wakeUp)
        wakeUp = NextProgress;
    s.ResultReady.wait_until(lock, wakeUp, [&] {
        return s.Window.FrontReady(s.Read) || (s.InputEnded && s.Window.Taken() == s.Read) || Stop.load();
    });
    TakeDone(s, Ready);
    if (!Ready.empty())
        s.RoomReady.notify_one();
    const bool finished = s.InputEnded && s.Window.Taken() == s.Read && s.Queue.empty() && s.WaitingCount == 0 &&
                          s.Running == 0;
    if (s.InputEnded && !s.ReadFailed)
        Summary.Counts.Total = s.Read;
    Summary.ReadFailed = s.ReadFailed;
    Summary.ReadErrno = s.ReadErrno;
    return finished;
}

// Counts the results of Ready and hands them on in their order, outside the lock.
void HandOn(std::vector<TCheckResult>& Ready, const TCheckRunSettings& Settings, TCheckSummary& Summary) {
    for (const TCheckResult& r : Ready) {
        CountCheckResult(Summary.Counts, r);
        if (Settings.Emit)
            Settings.Emit(r);
    }
    Ready.clear();
}

// Hands the counts of every check done so far to Settings.Progress.
void ReportProgress(TRunState& s, const TCheckRunSettings& Settings, const TCheckSummary& Summary,
                    TClock::time_point Started) {
    TCheckCounts progress;
    {
        std::lock_guard<std::mutex> lock(s.Mutex);
        progress = s.Completed;
    }
    progress.Total = Summary.Counts.Total;
    progress.ElapsedSeconds = SecondsSince(Started);
    Settings.Progress(progress);
}

// After a stop: no more entries are read or started, the checks in flight are aborted and
// waited for up to AbortWaitMs, and the results done before the first unfinished entry go to
// Ready. True when a worker is still in its check.
bool StopInFlight(TRunState& s, const TCheckRunSettings& Settings, std::vector<TCheckResult>& Ready,
                  TCheckSummary& Summary) {
    int inFlight = 0;
    {
        std::lock_guard<std::mutex> lock(s.Mutex);
        s.Stopping = true;
        s.ReaderStop = true;
        Summary.NotStarted = s.Queue.size() + s.WaitingCount;
        s.Queue.clear();
        s.Hosts.clear();
        s.WaitingCount = 0;
        s.WaitingBytes = 0;
        inFlight = s.Running;
        s.WorkReady.notify_all();
        s.RoomReady.notify_all();
    }
    if (inFlight > 0 && Settings.AbortChecks)
        Settings.AbortChecks();
    std::unique_lock<std::mutex> lock(s.Mutex);
    s.ResultReady.wait_for(lock, std::chrono::milliseconds(Settings.AbortWaitMs), [&] { return s.Running == 0; });
    const bool workersLeft = s.Running != 0;
    TakeDone(s, Ready);
    Summary.Stopped = true;
    Summary.Finished = s.Finished;
    Summary.Aborted = static_cast<uint64_t>(inFlight);
    if (s.InputEnded && !s.ReadFailed)
        Summary.Counts.Total = s.Read;
    return workersLeft;
}

// The reader looks at its stop flag at least every poll interval, so it is always joined;
// workers still in a check that does not end are left to it.
void EndThreads(std::vector<std::thread>& Threads, bool WorkersLeft) {
    Threads.back().join();
    Threads.pop_back();
    for (std::thread& t : Threads) {
        if (WorkersLeft)
            t.detach();
        else
            t.join();
    }
}

}  // namespace

void CountCheckResult(TCheckCounts& Counts, const TCheckResult& Result) {
    ++Counts.Done;
    if (Result.Outcome < 5)
        ++Counts.PerOutcome[Result.Outcome];
    if (Result.Status)
        ++Counts.PerStatus[*Result.Status];
    else
        ++Counts.NoStatus;
    if (Result.Verdict < CheckVerdictCount)
        ++Counts.PerVerdict[Result.Verdict];
}

TCheckResult NotAUrlResult(const std::string& Text) {
    const TListLine line = ReadListLine(Text);
    TCheckResult r;
    r.Url = line.Url;
    r.Outcome = FR_GeneralError;
    r.Error.Text = "not a URL";
    if (line.HasExpectation)
        r.Verdict = CV_Failed;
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
    const std::shared_ptr<TRunState> state = MakeRunState(Settings, jobs);
    TRunState& s = *state;
    const TClock::time_point started = TClock::now();
    std::vector<std::thread> threads = StartThreads(state, jobs, Input);

    TCheckSummary summary;
    std::vector<TCheckResult> ready;
    const auto progressEvery = std::chrono::milliseconds(Settings.ProgressMs < 10 ? 10 : Settings.ProgressMs);
    TClock::time_point nextProgress = started + progressEvery;
    bool finished = false;
    bool stopped = false;
    while (!finished && !stopped) {
        finished = WaitAndTakeDone(s, Settings, Stop, nextProgress, ready, summary);
        HandOn(ready, Settings, summary);
        stopped = !finished && Stop.load();
        if (Settings.Progress && TClock::now() >= nextProgress) {
            ReportProgress(s, Settings, summary, started);
            nextProgress = TClock::now() + progressEvery;
        }
    }

    const bool workersLeft = stopped && StopInFlight(s, Settings, ready, summary);
    if (stopped)
        HandOn(ready, Settings, summary);
    else
        summary.Finished = s.Finished;
    summary.Counts.ElapsedSeconds = SecondsSince(started);
    summary.WorkersLeft = workersLeft;
    EndThreads(threads, workersLeft);
    return summary;
}

}  // namespace hopcheck
