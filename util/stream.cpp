// SPDX-License-Identifier: MIT
// The memory stream.
#include "stream.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hopcheck {

namespace {
// From this capacity on the buffer is mapped memory of its own, asked to be backed by huge
// pages: filling a fresh gigabyte then costs hundreds of page faults instead of hundreds of
// thousands, and growing moves pages instead of copying bytes.
constexpr size_t kMappedFrom = size_t(2) << 20;

size_t RoundToMapped(size_t n) { return (n + kMappedFrom - 1) / kMappedFrom * kMappedFrom; }

// An unbacked address range of Size bytes (a multiple of kMappedFrom) that starts on a
// kMappedFrom boundary, so that huge pages fit it and stay whole when the buffer moves;
// nullptr when there is no room.
char* ReserveAlignedRange(size_t Size) {
    const size_t span = Size + kMappedFrom;
    void* got = ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(got);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kMappedFrom - 1) & ~(uintptr_t(kMappedFrom) - 1));
    if (aligned > start) ::munmap(start, static_cast<size_t>(aligned - start));
    char* end = aligned + Size;
    if (start + span > end) ::munmap(end, static_cast<size_t>(start + span - end));
    return aligned;
}

void AdviseHugePages(char* p, size_t n) {
#ifdef MADV_HUGEPAGE
    ::madvise(p, n, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}
}  // namespace

TMemoryStream::~TMemoryStream() { Release(); }

TMemoryStream::TMemoryStream(TMemoryStream&& Other) noexcept
    : data_(Other.data_), size_(Other.size_), capacity_(Other.capacity_), position_(Other.position_), mapped_(Other.mapped_) {
    Other.data_ = nullptr;
    Other.size_ = Other.capacity_ = Other.position_ = 0;
    Other.mapped_ = false;
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& Other) noexcept {
    if (this != &Other) {
        Release();
        data_ = Other.data_;
        size_ = Other.size_;
        capacity_ = Other.capacity_;
        position_ = Other.position_;
        mapped_ = Other.mapped_;
        Other.data_ = nullptr;
        Other.size_ = Other.capacity_ = Other.position_ = 0;
        Other.mapped_ = false;
    }
    return *this;
}

void TMemoryStream::Release() {
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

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
    if (grown < kMappedFrom) {
        char* p = static_cast<char*>(std::realloc(data_, grown));
        if (!p) throw std::bad_alloc();
        data_ = p;
        capacity_ = grown;
        return;
    }
    grown = RoundToMapped(grown);
    char* target = ReserveAlignedRange(grown);
    if (!target) throw std::bad_alloc();
    void* p = MAP_FAILED;
    if (mapped_) {
        // The pages move to the aligned range as they are; the rest of it is new memory.
        p = ::mremap(data_, capacity_, grown, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    } else {
        p = ::mmap(target, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p != MAP_FAILED && size_ > 0) std::memcpy(p, data_, size_);
        if (p != MAP_FAILED) std::free(data_);
    }
    if (p == MAP_FAILED) {
        ::munmap(target, grown);
        throw std::bad_alloc();
    }
    data_ = static_cast<char*>(p);
    capacity_ = grown;
    mapped_ = true;
    AdviseHugePages(data_, capacity_);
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
    Release();
    size_ = position_ = 0;
}

void TMemoryStream::SetSize(int64_t Size) {
    const size_t n = Size < 0 ? 0 : static_cast<size_t>(Size);
    Reserve(n);
    if (n > size_) std::memset(data_ + size_, 0, n - size_);
    size_ = n;
    if (position_ > size_) position_ = size_;
}

}  // namespace hopcheck
