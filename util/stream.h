// SPDX-License-Identifier: MIT
// Byte streams: the abstract stream the socket layer reads and writes, and the memory stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hopcheck {

// A stream with a size and a position; reads and writes happen at the position.
class TStream {
public:
    // A stream may be owned and freed through its base.
    virtual ~TStream() = default;
    // The byte count of the stream.
    virtual int64_t Size() const = 0;
    // Where the next read or write happens.
    virtual int64_t Position() const = 0;
    // Moves the position.
    virtual void SetPosition(int64_t Position) = 0;
    // Reads up to Count bytes at the position; answers the count read (0 at the end).
    virtual size_t Read(void* Buffer, size_t Count) = 0;
    // Writes Count bytes at the position, growing the stream as needed; answers Count.
    virtual size_t Write(const void* Buffer, size_t Count) = 0;

    // The position to 0.
    void SeekToStart() { SetPosition(0); }
    // The position to Size().
    void SeekToEnd() { SetPosition(Size()); }
};

// A growable byte buffer with a size and a position.
class TMemoryStream : public TStream {
public:
    // Empty, with no memory taken.
    TMemoryStream() = default;
    // Frees the buffer (heap memory or its own mapping).
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    // Takes Other's bytes, size and position without copying; Other is left empty.
    TMemoryStream(TMemoryStream&& Other) noexcept;
    TMemoryStream& operator=(TMemoryStream&& Other) noexcept;

    // The content's byte count and the position; the position may lie beyond the end.
    int64_t Size() const override { return static_cast<int64_t>(size_); }
    int64_t Position() const override { return static_cast<int64_t>(position_); }
    // A negative position becomes 0; one beyond the end is kept, and a write there first
    // fills the gap with zero bytes.
    void SetPosition(int64_t Position) override;
    // Copies up to Count bytes from the position; 0 at or beyond the end.
    size_t Read(void* Buffer, size_t Count) override;
    // Writes at the position, growing the stream; throws std::bad_alloc when no memory is left.
    size_t Write(const void* Buffer, size_t Count) override;

    // Empties the stream (size and position 0).
    void Clear();
    // Sets the size; the position is kept but never beyond the new size. New bytes are zero.
    void SetSize(int64_t Size);
    // The first byte of the content; nullptr while no memory was taken. Valid until the
    // stream next grows or is cleared.
    const char* Data() const { return data_; }
    char* Data() { return data_; }
    // The whole content as a text (the position does not move).
    std::string Text() const { return std::string(data_ ? data_ : "", size_); }

    // Room for Count bytes at the position, for writing in place before CommitWrite;
    // the stream's size and content are unchanged until then.
    char* WriteSpace(size_t Count);
    // Takes Count bytes written into WriteSpace: the position advances past them and the
    // size grows to cover them.
    void CommitWrite(size_t Count);

    // Room for at least Capacity bytes, so that writing up to there moves nothing; from 2 MiB
    // on the buffer is a mapping of its own (huge pages asked for). Throws std::bad_alloc.
    void Reserve(size_t Capacity);

private:
    // Frees the buffer and forgets the capacity; size and position are the caller's.
    void Release();

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t position_ = 0;
    bool mapped_ = false;  // data_ is a mapping of its own rather than heap memory
};

}  // namespace hopcheck
