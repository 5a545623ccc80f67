// SPDX-License-Identifier: MIT
// The fast path of a chunked body: plain chunks taken in place at the document's end.
#include <cstdint>
#include <cstring>
#include <string>

#include "http/httpclient.h"
#include "util/stream.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
// What one receive for chunks asks for at most: small enough that moving the chunks' data
// down over their size lines stays within the processor's cache.
constexpr int kChunkReceiveRoom = 256 << 10;
// The longest size taken here (7 hex digits); longer ones go to the line reads, which judge them.
constexpr size_t kMaxHexDigits = 7;
}  // namespace

// Only the plainest frame is taken here: a size line of hex digits ended by CR LF, its data,
// and the CR LF after it. A last chunk, an extension, spaces, another line end or a frame
// cut by the end of what arrived stop the fast path where they begin; the bytes from there
// on go back to the socket (UnreadBytes), and the line reads then take them exactly as they
// would have.
bool THTTPSend::TakeChunksInPlace(bool& AfterData) {
    TTCPBlockSocket& s = *sock_;
    TMemoryStream& document = *document_;
    const int piece = s.SendMaxChunk;
    while (piece > 0 && !s.HasBufferedInput() && !s.SplitLineEndPending()) {
        const int64_t start = document.Size();
        s.ReadAvailableToStream(document, Timeout, kChunkReceiveRoom);
        if (s.LastErrorCode() != 0) return false;
        char* const base = document.Data() + start;
        const size_t length = static_cast<size_t>(document.Size() - start);
        size_t read = 0;   // the first byte not yet taken
        size_t write = 0;  // the end of the chunks' data moved down so far
        size_t partial = 0;  // bytes of a chunk that go on beyond what arrived
        uint32_t partialChunk = 0;  // that chunk's size
        for (;;) {
            if (AfterData) {
                if (length - read < 2 || base[read] != '\r' || base[read + 1] != '\n') break;
                read += 2;
                AfterData = false;
            }
            size_t at = read;
            uint32_t size = 0;
            for (int digit; at < length && at - read < kMaxHexDigits && (digit = HexDigitValue(base[at])) >= 0; ++at)
                size = size * 16 + static_cast<uint32_t>(digit);
            if (at == read || size == 0 || length - at < 2 || base[at] != '\r' || base[at + 1] != '\n') break;
            const size_t data = at + 2;
            if (length - data < size) {
                // The chunk goes on: its whole pieces stay here, the rest is read by length.
                const size_t whole = (length - data) / static_cast<size_t>(piece) * static_cast<size_t>(piece);
                std::memmove(base + write, base + data, whole);
                write += whole;
                read = data + whole;
                partial = size - whole;
                partialChunk = size;
                break;
            }
            std::memmove(base + write, base + data, size);
            write += size;
            read = data + size;
            downloadSize_ = static_cast<int32_t>(size);
            AfterData = true;
        }
        if (read < length) s.UnreadBytes(base + read, length - read);
        document.SetSize(start + static_cast<int64_t>(write));
        document.SeekToEnd();
        if (!BodyFitsFileSize(BodySoFar() + static_cast<int64_t>(partial))) return false;
        DropCountedBody();
        if (partial > 0) {
            if (!ReadBodyOfLength(static_cast<int32_t>(partial))) return false;
            downloadSize_ = static_cast<int32_t>(partialChunk);
            AfterData = true;
        }
    }
    return true;
}

}  // namespace hopcheck
