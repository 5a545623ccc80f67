// SPDX-License-Identifier: MIT
// Addresses looked up once and kept for a while, shared by the sockets of many threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "socket/threadscope.h"
#include "util/socktypes.h"

namespace hopcheck {

// Names (with the port and the families asked for) to the address a lookup answered, each
// kept KeepMs after its lookup. Thread-safe: while one thread looks a name up, the others
// that ask for it wait for that answer instead of looking it up again. Sockets constructed
// on a thread while a TScope of a cache is active use it for their lookups.
class TLookupCache {
public:
    explicit TLookupCache(int64_t KeepMs = 60000) : keep_(std::chrono::milliseconds(KeepMs)) {}
    TLookupCache(const TLookupCache&) = delete;
    TLookupCache& operator=(const TLookupCache&) = delete;

    // The address of Key: a kept one (FromCache true, answer 0), else Resolve's, kept when
    // Resolve answers 0 (its answer: 0 or the lookup's error, which is never kept).
    int Find(const std::string& Key, const std::function<int(TSocketAddress&)>& Resolve, TSocketAddress& Address,
             bool& FromCache);

    // The lookups Find made (kept or not) and the answers it gave from what it kept.
    uint64_t Lookups() const;
    uint64_t Hits() const;

    // While it lives, sockets constructed on this thread use its cache.
    using TScope = TThreadScope<TLookupCache>;
    // The cache new sockets of this thread use; null outside every scope.
    static TLookupCache* Current() { return TScope::Current(); }

private:
    using TClock = std::chrono::steady_clock;
    struct TEntry {
        bool Pending = true;  // a thread is looking it up
        TSocketAddress Address;
        TClock::time_point Expires;
    };
    const TClock::duration keep_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::string, TEntry> entries_;
    uint64_t lookups_ = 0;
    uint64_t hits_ = 0;
};

}  // namespace hopcheck
