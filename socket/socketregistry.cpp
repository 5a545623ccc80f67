// SPDX-License-Identifier: MIT
// The sockets one command creates on its thread, so that another thread can stop them all.
#include "socket/socketregistry.h"

#include <algorithm>

#include "platform/sockapi.h"
#include "socket/blocksocket.h"

namespace hopcheck {

namespace {
constexpr int kShutdownBoth = 2;  // SD_BOTH
}  // namespace

TSocketRegistry::~TSocketRegistry() = default;

bool TSocketRegistry::StopAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.store(true, std::memory_order_release);
    for (TBlockSocket* socket : sockets_) {
        // The handle cannot be closed meanwhile: its owner closes it under this lock.
        if (socket->SocketHandle != -1)
            SockShutdown(socket->SocketHandle, kShutdownBoth);
    }
    return lookups_ > 0;
}


void TSocketRegistry::Join(TBlockSocket& Socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.push_back(&Socket);
}

void TSocketRegistry::Leave(TBlockSocket& Socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), &Socket), sockets_.end());
}

bool TSocketRegistry::LookupStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Stopped()) return false;
    ++lookups_;
    return true;
}

void TSocketRegistry::LookupEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    --lookups_;
}

}  // namespace hopcheck
