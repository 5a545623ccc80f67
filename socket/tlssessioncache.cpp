// SPDX-License-Identifier: MIT
// TLS sessions kept per server for resumption, shared by the sockets of many threads.
#include "socket/tlssessioncache.h"

#include "platform/tlsapi.h"

namespace hopcheck {

TTlsSessionCache::~TTlsSessionCache() {
    for (const auto& kept : sessions_) SslSessionFree(kept.second);
}

bool TTlsSessionCache::Offer(const std::string& Key, TTlsSession* Session) {
    // Under the lock: a Keep of another thread cannot release it meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(Key);
    return found != sessions_.end() && SslSetSession(Session, found->second) == 1;
}

void TTlsSessionCache::Keep(const std::string& Key, TTlsSession* Session) {
    TTlsSessionData* data = SslGet1Session(Session);
    if (data == nullptr) return;
    TTlsSessionData* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TTlsSessionData*& kept = sessions_[Key];
        old = kept;
        kept = data;
    }
    SslSessionFree(old);
}

void TTlsSessionCache::CountHandshake(bool Resumed) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++handshakes_;
    if (Resumed) ++resumed_;
}

uint64_t TTlsSessionCache::Handshakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

uint64_t TTlsSessionCache::Resumed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resumed_;
}

}  // namespace hopcheck
