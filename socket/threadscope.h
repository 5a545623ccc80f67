// SPDX-License-Identifier: MIT
// The object of a kind that what runs on a thread uses, set for a stretch of that thread.
#pragma once

namespace hopcheck {

// While a scope lives, Current() on its thread answers its object; scopes nest (the latest
// wins until it ends), and outside every scope Current() is null.
template <typename T>
class TThreadScope {
public:
    explicit TThreadScope(T& Object) : previous_(current_) { current_ = &Object; }
    ~TThreadScope() { current_ = previous_; }
    TThreadScope(const TThreadScope&) = delete;
    TThreadScope& operator=(const TThreadScope&) = delete;

    static T* Current() { return current_; }

private:
    T* previous_;
    static inline thread_local T* current_ = nullptr;
};

}  // namespace hopcheck
