// SPDX-License-Identifier: MIT
// Small helpers for the lookup, option and transfer tests: sockets of a fixed type, a status
// recorder, scoped switches for the classic lookup path and the tick source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sockapi.h"
#include "socket/blocksocket.h"
#include "tests/support/test_sockets.h"
#include "util/ticks.h"

namespace hopcheck::test {

// Records every status report of a socket. The reports live in shared storage, so the
// socket may outlive the log (its closing report then goes nowhere visible).
struct TStatusLog {
    using TEvents = std::vector<std::pair<THookSocketReason, std::string>>;
    std::shared_ptr<TEvents> Shared = std::make_shared<TEvents>();
    TEvents& Events = *Shared;
    void Attach(TBlockSocket& Socket) {
        std::shared_ptr<TEvents> events = Shared;
        Socket.OnStatus = [events](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
            events->emplace_back(Reason, Value);
        };
    }
    std::vector<std::string> Values(THookSocketReason Reason) const {
        std::vector<std::string> out;
        for (const auto& e : Events)
            if (e.first == Reason) out.push_back(e.second);
        return out;
    }
    // Index of the first report of Reason at or after From; -1 when there is none.
    int Find(THookSocketReason Reason, int From = 0) const {
        for (int i = From; i < static_cast<int>(Events.size()); ++i)
            if (Events[static_cast<size_t>(i)].first == Reason) return i;
        return -1;
    }
};

// While alive, TickNow answers FakeTicks.
inline uint32_t FakeTicks = 0;
class TFakeTickScope {
public:
    explicit TFakeTickScope(uint32_t Start) {
        FakeTicks = Start;
        SetTickSource([] { return FakeTicks; });
    }
    ~TFakeTickScope() { SetTickSource(nullptr); }
    TFakeTickScope(const TFakeTickScope&) = delete;
    TFakeTickScope& operator=(const TFakeTickScope&) = delete;
};

}  // namespace hopcheck::test
