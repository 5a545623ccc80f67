// SPDX-License-Identifier: MIT
// The receive buffer of a socket: bytes received but not yet delivered, consumed from the
// front without moving the rest.
#pragma once

#include <cstddef>
#include <string>

namespace hopcheck {

// A text and the count of its bytes already consumed: taking bytes off the front only moves
// that count, so a long buffer drained piece by piece is never copied down.
class TInputBuffer {
public:
    // True when no byte is pending.
    bool empty() const { return head_ >= buf_.size(); }
    // The count of pending bytes.
    size_t size() const { return buf_.size() - head_; }
    // The first pending byte; valid until the buffer is next changed.
    const char* data() const { return buf_.data() + head_; }
    // A copy of the pending bytes.
    std::string str() const { return buf_.substr(head_); }
    // Drops every pending byte.
    void clear() {
        buf_.clear();
        head_ = 0;
    }
    // Replaces the content, taking the text over.
    void assign(std::string Text) {
        buf_ = std::move(Text);
        head_ = 0;
    }
    // Replaces the content with Text without its first Skip bytes, taking the text over.
    void assign_tail(std::string Text, size_t Skip) {
        buf_ = std::move(Text);
        head_ = Skip < buf_.size() ? Skip : buf_.size();
    }
    // Drops Count bytes from the front.
    void consume(size_t Count) {
        head_ += Count < size() ? Count : size();
        if (head_ >= buf_.size()) clear();
    }
    // Moves the pending bytes out and leaves the buffer empty.
    std::string take_all() {
        std::string out = head_ == 0 ? std::move(buf_) : buf_.substr(head_);
        clear();
        return out;
    }
    // Moves the stored text out, with Skip set to the count of bytes already consumed at its
    // front, and leaves the buffer empty; assign_tail puts such a pair back without copying.
    std::string release(size_t& Skip) {
        Skip = head_;
        std::string out = std::move(buf_);
        clear();
        return out;
    }
    // True when the pending bytes equal Text.
    bool operator==(const std::string& Text) const { return size() == Text.size() && buf_.compare(head_, std::string::npos, Text) == 0; }

private:
    // The stored text; its first head_ bytes are already consumed.
    std::string buf_;
    size_t head_ = 0;
};

}  // namespace hopcheck
