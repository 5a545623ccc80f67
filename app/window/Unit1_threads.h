// SPDX-License-Identifier: MIT
// The window's command threads through their life: the one that runs the next command, made
// at first use, and those a stop left inside a command, released once their command is back.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/core/Unit1_commands.h"

namespace hopcheck {

class TCommandThread;
class TCommandWorker;
struct TCommandRun;

class TCommandThreads {
public:
    // How long a thread whose command is back is waited for as it is released, and the whole
    // wait for the current thread when the window closes.
    static constexpr int kReleaseWaitMs = 900;

    // Every thread's commands write through AddLine; Made is called with the worker of each
    // thread made, to connect to it.
    TCommandThreads(TLineSink AddLine, std::function<void(TCommandWorker&)> Made);
    // Ends the threads Finish did not, waiting without limit.
    ~TCommandThreads();
    TCommandThreads(const TCommandThreads&) = delete;
    TCommandThreads& operator=(const TCommandThreads&) = delete;

    // The worker of the current thread, made now when there is none.
    TCommandWorker& Current();
    // The worker of the current thread; null when there is none.
    const TCommandWorker* CurrentWorker() const;
    // The current thread ends once its command returns, whatever that command writes from
    // now on is dropped; the next command gets a fresh thread.
    void Retire();
    // The runs the current thread handed back since the last call, in order; retired threads
    // whose command is back are released meanwhile.
    std::vector<std::shared_ptr<TCommandRun>> TakeEnded();
    // Releases the threads as the window goes: the current one waited for up to
    // kReleaseWaitMs when WaitForCurrent, else not at all, as the retired ones are not; a
    // thread still inside a command then is left to end by itself.
    void Finish(bool WaitForCurrent);

private:
    const TLineSink addLine_;
    const std::function<void(TCommandWorker&)> made_;
    std::unique_ptr<TCommandThread> current_;
    std::vector<std::unique_ptr<TCommandThread>> retired_;
};

}  // namespace hopcheck
