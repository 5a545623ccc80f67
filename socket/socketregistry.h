// SPDX-License-Identifier: MIT
// The sockets one command creates on its thread, so that another thread can stop them all.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "socket/threadscope.h"

namespace hopcheck {

class TBlockSocket;

// Sockets constructed on a thread while a TScope of the registry is active join it and leave
// it when destroyed. StopAll, from any thread, stops every socket (each asks the registry
// before a transfer, as it asks its own stop flag) and shuts every live connection down
// (shutdown, never close: the owning thread still closes its handle), which also ends a
// blocking connect, send or receive. From then on every operation of the joined
// sockets fails with 10053, and a name lookup about to start is refused.
class TSocketRegistry {
public:
    TSocketRegistry() = default;
    ~TSocketRegistry();
    TSocketRegistry(const TSocketRegistry&) = delete;
    TSocketRegistry& operator=(const TSocketRegistry&) = delete;

    // Stops every socket, now and later; true when one of them is inside a name lookup, which
    // nothing interrupts (the caller must not wait for it).
    bool StopAll();
    // True once StopAll has run.
    bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
    // True once an operation of a joined socket failed because of the stop.
    bool Interrupted() const { return interrupted_.load(std::memory_order_acquire); }

    // While it lives, sockets constructed on this thread join its registry.
    using TScope = TThreadScope<TSocketRegistry>;
    // The registry new sockets of this thread join; null outside every scope.
    static TSocketRegistry* Current() { return TScope::Current(); }

private:
    friend class TBlockSocket;
    // For the sockets: the lock under which a joined socket changes its handle.
    std::unique_lock<std::mutex> LockHandles() { return std::unique_lock<std::mutex>(mutex_); }
    void Join(TBlockSocket& Socket);
    void Leave(TBlockSocket& Socket);
    // Counts a lookup that starts; false (nothing counted) once the registry is stopped.
    bool LookupStarted();
    void LookupEnded();
    void NoteInterrupted() { interrupted_.store(true, std::memory_order_release); }

    std::mutex mutex_;
    std::vector<TBlockSocket*> sockets_;
    int lookups_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> interrupted_{false};
};

}  // namespace hopcheck
