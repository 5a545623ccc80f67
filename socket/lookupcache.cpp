// SPDX-License-Identifier: MIT
// Addresses looked up once and kept for a while, shared by the sockets of many threads.
#include "socket/lookupcache.h"

namespace hopcheck {

int TLookupCache::Find(const std::string& Key, const std::function<int(TSocketAddress&)>& Resolve,
                       TSocketAddress& Address, bool& FromCache) {
    FromCache = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const auto found = entries_.find(Key);
            if (found == entries_.end()) break;
            if (found->second.Pending) {
                answered_.wait(lock);
                continue;
            }
            if (TClock::now() < found->second.Expires) {
                Address = found->second.Address;
                FromCache = true;
                ++hits_;
                return 0;
            }
            entries_.erase(found);
            break;
        }
        entries_[Key] = TEntry();  // pending: the others wait for this thread's answer
        ++lookups_;
    }
    TSocketAddress address;
    int code = -1;
    struct TAnswer {
        TLookupCache& Cache;
        const std::string& Key;
        TSocketAddress& Address;
        int& Code;
        // Also when Resolve throws: the waiters must not wait for ever.
        ~TAnswer() {
            std::lock_guard<std::mutex> lock(Cache.mutex_);
            if (Code == 0) {
                TEntry& entry = Cache.entries_[Key];
                entry.Pending = false;
                entry.Address = Address;
                entry.Expires = TClock::now() + Cache.keep_;
            } else {
                Cache.entries_.erase(Key);  // a failure is not kept: the next asker looks again
            }
            Cache.answered_.notify_all();
        }
    } answer{*this, Key, address, code};
    code = Resolve(address);
    Address = address;
    return code;
}

uint64_t TLookupCache::Lookups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lookups_;
}

uint64_t TLookupCache::Hits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
}

}  // namespace hopcheck
