// The memory stream.
#include "stream.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace hopcheck {

TMemoryStream::~TMemoryStream() { std::free(data_); }

void TMemoryStream::SetPosition(int64_t Position) {
    if (Position < 0) Position = 0;
    position_ = static_cast<size_t>(Position);
}

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
    if (position_ >= size_) return 0;
    const size_t n = Count < size_ - position_ ? Count : size_ - position_;
    std::memcpy(Buffer, data_ + position_, n);
    position_ += n;
    return n;
}

void TMemoryStream::Reserve(size_t Capacity) {
    if (Capacity <= capacity_) return;
    size_t grown = capacity_ < 4096 ? 4096 : capacity_;
    while (grown < Capacity) grown = grown * 2 > grown ? grown * 2 : Capacity;
    char* p = static_cast<char*>(std::realloc(data_, grown));
    if (!p) throw std::bad_alloc();
    data_ = p;
    capacity_ = grown;
}

char* TMemoryStream::WriteSpace(size_t Count) {
    Reserve(position_ + Count);
    if (position_ > size_) std::memset(data_ + size_, 0, position_ - size_);
    return data_ + position_;
}

void TMemoryStream::CommitWrite(size_t Count) {
    if (position_ > size_) size_ = position_;  // the gap was zeroed by WriteSpace
    position_ += Count;
    if (position_ > size_) size_ = position_;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
    if (Count == 0) return 0;
    char* at = WriteSpace(Count);
    std::memcpy(at, Buffer, Count);
    CommitWrite(Count);
    return Count;
}

void TMemoryStream::Clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = position_ = 0;
}

void TMemoryStream::SetSize(int64_t Size) {
    const size_t n = Size < 0 ? 0 : static_cast<size_t>(Size);
    Reserve(n);
    if (n > size_) std::memset(data_ + size_, 0, n - size_);
    size_ = n;
    if (position_ > size_) position_ = size_;
}

}  // namespace hopcheck
