// SPDX-License-Identifier: MIT
// The window's command threads through their life: made, retired by a stop, released.
#include "app/window/Unit1_threads.h"

#include <QDeadlineTimer>

#include "app/window/Unit1_worker.h"

namespace hopcheck {

TCommandThreads::TCommandThreads(TLineSink AddLine, std::function<void(TCommandWorker&)> Made)
    : addLine_(std::move(AddLine)), made_(std::move(Made)) {}

TCommandThreads::~TCommandThreads() = default;

TCommandWorker& TCommandThreads::Current() {
    if (!current_) {
        current_ = std::make_unique<TCommandThread>(addLine_);
        made_(current_->Worker());
    }
    return current_->Worker();
}

const TCommandWorker* TCommandThreads::CurrentWorker() const {
    return current_ ? &current_->Worker() : nullptr;
}

void TCommandThreads::Retire() {
    if (!current_) return;
    current_->Quit();
    retired_.push_back(std::move(current_));
}

std::vector<std::shared_ptr<TCommandRun>> TCommandThreads::TakeEnded() {
    std::vector<std::shared_ptr<TCommandRun>> ended;
    if (current_) ended = current_->Worker().TakeEnded();
    for (auto it = retired_.begin(); it != retired_.end();) {
        // A retired thread has nothing left once its command is back: release it.
        if (!(*it)->Worker().TakeEnded().empty() && (*it)->Finish(QDeadlineTimer(kReleaseWaitMs)))
            it = retired_.erase(it);
        else
            ++it;
    }
    return ended;
}

void TCommandThreads::Finish(bool WaitForCurrent) {
    if (current_) current_->Finish(QDeadlineTimer(WaitForCurrent ? kReleaseWaitMs : 0));
    for (const std::unique_ptr<TCommandThread>& thread : retired_) thread->Finish(QDeadlineTimer(0));
}

}  // namespace hopcheck
