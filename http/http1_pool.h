// SPDX-License-Identifier: MIT
// Idle HTTP/1.x connections kept per server for the clients of many threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "socket/tcpblocksocket.h"

namespace hopcheck {

// True when a kept connection was closed by the server or carries bytes no request asked for
// (buffered or pending), so that it cannot serve another request.
bool KeptConnectionDisturbed(TTCPBlockSocket& Sock);

// A connection that no exchange uses now, with how its peer's address was found.
struct THttp1Idle {
    std::unique_ptr<TTCPBlockSocket> Socket;
    std::string ResolvedBy;
};

// Idle connections by key (the server, the route and the TLS peer), handed from the client
// that used one to the next client whose request goes the same way, whatever its thread.
// Thread-safe. At most IdleLimit connections are kept (the one kept longest is closed for a
// new one), each at most MaxIdleMs; the latest kept for a key is taken first.
class THttp1Pool {
public:
    explicit THttp1Pool(size_t IdleLimit, int64_t MaxIdleMs = 118000);
    ~THttp1Pool();
    THttp1Pool(const THttp1Pool&) = delete;
    THttp1Pool& operator=(const THttp1Pool&) = delete;

    // Keeps Idle's connection for Key; its socket must watch no caller (ForgetCaller).
    void Keep(const std::string& Key, THttp1Idle Idle);
    // A kept connection for Key that the server has neither closed nor spoken on (those met
    // on the way are closed); none when there is none.
    THttp1Idle Take(const std::string& Key);

    // The connections kept now, and those handed on so far.
    size_t IdleCount() const;
    uint64_t TakenCount() const;

private:
    using TClock = std::chrono::steady_clock;
    struct TEntry {
        std::string Key;
        THttp1Idle Idle;
        TClock::time_point Since;
    };
    using TEntries = std::list<TEntry>;
    // Moves the entry kept longest into Closed; under the lock.
    void PopOldest(std::vector<THttp1Idle>& Closed);
    // Moves the entries kept longer than their time into Expired; under the lock.
    void CollectExpired(TClock::time_point Now, std::vector<THttp1Idle>& Expired);
    // Unlinks the entry from its key's list; under the lock.
    void Unlink(TEntries::iterator Entry);

    const size_t idleLimit_;
    const TClock::duration maxIdle_;
    mutable std::mutex mutex_;
    TEntries entries_;  // in the order they were kept, the oldest first
    std::unordered_map<std::string, std::deque<TEntries::iterator>> byKey_;  // per key, the oldest first
    uint64_t taken_ = 0;
};

}  // namespace hopcheck
