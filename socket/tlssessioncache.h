// SPDX-License-Identifier: MIT
// TLS sessions kept per server for resumption, shared by the sockets of many threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "socket/threadscope.h"

namespace hopcheck {

struct TTlsSession;
struct TTlsSessionData;

// The last session a handshake with each server (named by a key of the server and the TLS
// settings) established, offered to the next handshake with it so that it can be resumed.
// Thread-safe; holds one reference to each session it keeps, released when it is replaced
// and when the cache ends. TLS sockets constructed on a thread while a TScope of a cache is
// active offer and keep their sessions through it.
class TTlsSessionCache {
public:
    TTlsSessionCache() = default;
    ~TTlsSessionCache();
    TTlsSessionCache(const TTlsSessionCache&) = delete;
    TTlsSessionCache& operator=(const TTlsSessionCache&) = delete;

    // Offers the session kept for Key to Session's coming handshake; true when there was one.
    bool Offer(const std::string& Key, TTlsSession* Session);
    // Keeps Session's state for Key in place of the one kept before (nothing without one).
    void Keep(const std::string& Key, TTlsSession* Session);
    // Counts a handshake that resumed (Resumed) or not.
    void CountHandshake(bool Resumed);

    uint64_t Handshakes() const;
    uint64_t Resumed() const;

    // While it lives, sockets constructed on this thread use its cache.
    using TScope = TThreadScope<TTlsSessionCache>;
    // The cache new sockets of this thread use; null outside every scope.
    static TTlsSessionCache* Current() { return TScope::Current(); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, TTlsSessionData*> sessions_;
    uint64_t handshakes_ = 0;
    uint64_t resumed_ = 0;
};

}  // namespace hopcheck
