// SPDX-License-Identifier: MIT
// Idle HTTP/1.x connections kept per server for the clients of many threads.
#include "http/http1_pool.h"

#include <utility>
#include <vector>

namespace hopcheck {

bool KeptConnectionDisturbed(TTCPBlockSocket& Sock) {
    // The second half of the line end that closed the previous response asks for nothing.
    if (Sock.SplitLineEndPending() && Sock.WaitReadableOrBuffered(0) && !Sock.DropSplitLineEnd(0))
        return true;  // closed by the server
    return Sock.WaitReadableOrBuffered(0);
}

THttp1Pool::THttp1Pool(size_t IdleLimit, int64_t MaxIdleMs)
    : idleLimit_(IdleLimit), maxIdle_(std::chrono::milliseconds(MaxIdleMs)) {}

THttp1Pool::~THttp1Pool() = default;

void THttp1Pool::Unlink(TEntries::iterator Entry) {
    const auto key = byKey_.find(Entry->Key);
    std::deque<TEntries::iterator>& list = key->second;
    for (auto at = list.begin(); at != list.end(); ++at) {
        if (*at != Entry) continue;
        list.erase(at);
        break;
    }
    if (list.empty()) byKey_.erase(key);
}

void THttp1Pool::PopOldest(std::vector<THttp1Idle>& Closed) {
    Unlink(entries_.begin());
    Closed.push_back(std::move(entries_.front().Idle));
    entries_.pop_front();
}

void THttp1Pool::CollectExpired(TClock::time_point Now, std::vector<THttp1Idle>& Expired) {
    while (!entries_.empty() && Now - entries_.front().Since >= maxIdle_) PopOldest(Expired);
}

void THttp1Pool::Keep(const std::string& Key, THttp1Idle Idle) {
    // Idle, when it is not kept, and the sockets closed here close after the lock is given up.
    if (!Idle.Socket || idleLimit_ == 0) return;
    std::vector<THttp1Idle> closed;
    const TClock::time_point now = TClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    CollectExpired(now, closed);
    while (entries_.size() >= idleLimit_) PopOldest(closed);
    entries_.push_back(TEntry{Key, std::move(Idle), now});
    byKey_[Key].push_back(std::prev(entries_.end()));
}

THttp1Idle THttp1Pool::Take(const std::string& Key) {
    std::vector<THttp1Idle> closed;
    for (;;) {
        THttp1Idle idle;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            CollectExpired(TClock::now(), closed);
            const auto key = byKey_.find(Key);
            if (key == byKey_.end()) return THttp1Idle();
            const TEntries::iterator entry = key->second.back();
            key->second.pop_back();
            if (key->second.empty()) byKey_.erase(key);
            idle = std::move(entry->Idle);
            entries_.erase(entry);
        }
        // Looked at outside the lock: the socket is this caller's alone now.
        if (!KeptConnectionDisturbed(*idle.Socket)) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++taken_;
            return idle;
        }
        closed.push_back(std::move(idle));
    }
}

size_t THttp1Pool::IdleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

uint64_t THttp1Pool::TakenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

}  // namespace hopcheck
