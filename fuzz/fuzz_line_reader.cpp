// SPDX-License-Identifier: MIT
// Fuzz target: the socket's line reader in each line-end mode, checked against a simple
// model. The input's first byte picks the mode and the cut into pieces; a custom terminator
// comes next where the mode takes one; the rest is the stream, written piece by piece into
// one end of a socket pair while the reader, with no time to wait, reads lines off the other.
// Every mode must give exactly the lines the model cuts from the whole stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "socket/blocksocket.h"

namespace {

using hopcheck::TBlockSocket;

class TPairSocket : public TBlockSocket {
public:
    int SocketTypeCode() override { return 1; }
};

// The lines between exact Terminator occurrences, leftmost first; the rest is no line.
std::vector<std::string> ModelExact(const std::string& Stream, const std::string& Terminator) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t found; (found = Stream.find(Terminator, at)) != std::string::npos; at = found + Terminator.size())
        lines.push_back(Stream.substr(at, found - at));
    return lines;
}

// The lines between any line ends: CR LF and LF CR count as one, a lone CR or LF as one.
std::vector<std::string> ModelAnyLineEnd(const std::string& Stream) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t i = 0; i < Stream.size(); ++i) {
        const char c = Stream[i];
        if (c != '\r' && c != '\n') continue;
        lines.push_back(Stream.substr(at, i - at));
        if (i + 1 < Stream.size() && Stream[i + 1] == (c == '\r' ? '\n' : '\r')) ++i;
        at = i + 1;
    }
    return lines;
}

// The field lines of a message head: each ends at an LF, a CR right before it belongs to
// the end, and every other CR is read as a space.
std::vector<std::string> ModelFieldLines(const std::string& Stream) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t lf; (lf = Stream.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::string line = Stream.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (char& c : line)
            if (c == '\r') c = ' ';
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1 || Size > 64 * 1024) return 0;
    hopcheck::fuzz::StartModuleOnce();
    const uint8_t control = Data[0];
    const int mode = control & 3;  // 0 CR LF exact, 1 any line end, 2 custom exact, 3 custom with conversion on
    // Mode 1 with bit 2 set: the bounded read of a head's field lines instead.
    const bool fieldLines = mode == 1 && (control & 4) != 0;
    size_t at = 1;
    std::string terminator = "\r\n";
    if (mode >= 2) {
        const size_t length = 1 + ((control >> 2) & 1);
        if (Size < at + length) return 0;
        terminator.assign(reinterpret_cast<const char*>(Data) + at, length);
        at += length;
    }
    const std::string stream(reinterpret_cast<const char*>(Data) + at, Size - at);
    const bool convert = mode == 1 || mode == 3;
    const bool anyLineEnd = convert && terminator == "\r\n";
    const std::vector<std::string> expected = fieldLines   ? ModelFieldLines(stream)
                                              : anyLineEnd ? ModelAnyLineEnd(stream)
                                                           : ModelExact(stream, terminator);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    TPairSocket sock;
    sock.AdoptHandle(fds[0]);
    sock.ConvertLineEnd = convert;
    const std::vector<size_t> pieces = hopcheck::fuzz::PieceSizes(stream.size(), control >> 3);
    size_t piece = 0;
    size_t written = 0;
    bool closed = false;
    std::vector<std::string> got;
    for (;;) {
        size_t budget = 1 << 20;
        hopcheck::TLineReadResult result;
        const std::string line = fieldLines ? sock.ReadBoundedLine(0, 1 << 20, budget, result, hopcheck::LE_FieldLine)
                                 : mode == 1 ? sock.ReadLine(0)
                                             : sock.ReadUntil(0, terminator);
        const int code = sock.LastErrorCode();
        if (code == 0) {
            got.push_back(line);
            if (got.size() > expected.size()) std::abort();
            continue;
        }
        if (code == 10054 && closed) break;
        if (code != 10060) std::abort();  // no other error: nothing arrived yet
        if (piece < pieces.size()) {
            if (::write(fds[1], stream.data() + written, pieces[piece]) != static_cast<ssize_t>(pieces[piece])) std::abort();
            written += pieces[piece++];
        } else if (!closed) {
            ::shutdown(fds[1], SHUT_WR);
            closed = true;
        } else {
            std::abort();  // the reader must see the close
        }
    }
    if (got != expected) std::abort();
    sock.CloseConnection();
    ::close(fds[1]);
    return 0;
}
