// SPDX-License-Identifier: MIT
// A window of results handed on in input order: each result waits until every earlier one
// has been taken, and the window holds at most a number of places and a number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hopcheck {

// Results numbered 0, 1, 2, ... as they are given out, put back in any order and taken in
// order. A new number may be given out while fewer than Places numbers since the first one
// not taken are out and the results waiting (put, not taken) hold fewer than Bytes bytes, as
// the caller counts them. Not locked: the caller guards it.
template <typename TResult>
class TOrderedWindow {
public:
    TOrderedWindow(size_t Places, size_t Bytes) : slots_(Places < 1 ? 1 : Places), bytes_(Bytes) {}

    // True when the number Next may be given out, with ExtraBytes held outside the window
    // counted against its bytes too.
    bool HasRoom(uint64_t Next, size_t ExtraBytes = 0) const {
        return Next < taken_ + slots_.size() && held_ + ExtraBytes < bytes_;
    }
    // Puts the result of number Sequence (given out, not yet put) with its size in Bytes.
    void Put(uint64_t Sequence, TResult Result, size_t Bytes) {
        TSlot& slot = slots_[Sequence % slots_.size()];
        slot.Result = std::move(Result);
        slot.Bytes = Bytes;
        slot.Done = true;
        held_ += Bytes;
    }
    // True when the first number not taken, below Next, has its result.
    bool FrontReady(uint64_t Next) const { return taken_ < Next && slots_[taken_ % slots_.size()].Done; }
    // Moves the results ready at the front, below Next, to Out in order; answers their count.
    size_t TakeReady(uint64_t Next, std::vector<TResult>& Out) {
        size_t count = 0;
        while (FrontReady(Next)) {
            TSlot& slot = slots_[taken_ % slots_.size()];
            Out.push_back(std::move(slot.Result));
            held_ -= slot.Bytes;
            slot = TSlot();
            ++taken_;
            ++count;
        }
        return count;
    }
    // The first number not taken.
    uint64_t Taken() const { return taken_; }
    // The bytes of the results waiting.
    size_t HeldBytes() const { return held_; }

private:
    struct TSlot {
        bool Done = false;
        size_t Bytes = 0;
        TResult Result;
    };
    std::vector<TSlot> slots_;
    size_t bytes_;
    size_t held_ = 0;
    uint64_t taken_ = 0;
};

}  // namespace hopcheck
