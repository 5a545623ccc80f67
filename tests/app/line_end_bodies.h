// SPDX-License-Identifier: MIT
// Documents with every mix of line ends, for the tests that pin down how the twin and the
// window write a document: each is served whole or in two pieces split at a given byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/app/http_script.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck::test {

struct TLineEndBody {
    const char* name;
    std::string body;
    bool loneCR;       // holds a CR that no LF follows
    size_t split = 0;  // when not 0: the body is sent in two pieces, the second from this byte
};

// A long document of short lines ended by a deterministic mix of CR LF, LF, LF CR and lone
// CR, with NUL bytes and bytes above 127 in between: long enough to cross every buffer of
// the writers.
inline std::string MixedLongBody(size_t Size, bool LoneCR) {
    std::string text;
    uint32_t state = 12345;
    while (text.size() < Size) {
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 8;
        text.append(static_cast<size_t>(r % 97), static_cast<char>('a' + r % 26));
        if (r % 13 == 0) text += '\0';
        if (r % 17 == 0) text += "\xc3\xa9";
        if (r % 19 == 0) text += '\xff';
        switch (r % (LoneCR ? 5 : 4)) {
            case 0: text += "\r\n"; break;
            case 1: text += "\n"; break;
            case 2: text += "\n\r\n"; break;
            case 3: text += "\r\n\r\n"; break;
            default: text += "\r"; break;
        }
    }
    return text;
}

inline std::vector<TLineEndBody> LineEndBodies() {
    using namespace std::string_literals;
    return {
        {"crlf", "one\r\ntwo\r\nthree\r\n", false},
        {"lf", "one\ntwo\nthree\n", false},
        {"lone_cr", "one\rtwo\rthree\r", true},
        {"lf_cr", "one\n\rtwo\n\rthree", true},
        {"lf_cr_lf", "one\n\r\ntwo\n\n\r\n", false},
        {"cr_cr_lf", "one\r\r\ntwo\r\r\r\n", true},
        {"crlf_split", "first line\r\nsecond line\r\nthird\r\n", false, 11},
        {"crlf_split_lf_first", "first line\r\nsecond line\r\n", false, 12},
        {"nul", "a\0b\r\n\0\n\0"s, false},
        {"invalid_utf8", "\xff\xfe ok\r\n\xc3(\n\xe2\x82\r\nend", false},
        {"utf8", "h\xc3\xa9llo\r\nw\xc3\xb6rld\n\xe2\x82\xac\r\n", false},
        {"utf8_cut_by_crlf", "\xe2\x82\r\n\xac", false},
        {"no_end", "one\r\ntwo", false},
        {"only_ends", "\r\n\n\r\n\n\n", false},
        {"only_cr", "\r", true},
        {"empty", "", false},
        {"long_mixed", MixedLongBody(300000, true), true, 150001},
        {"long_no_lone_cr", MixedLongBody(300000, false), false, 65537},
    };
}

// How a document is framed on the wire.
enum class TFraming { Length, Chunked, UntilClose };

// Scripts Peer to answer one request with Body framed as Framing asks (chunked in pieces of
// 7 bytes), in the two pieces Body.split asks; then starts it.
inline void ServeLineEndBody(TLoopbackPeer& Peer, const TLineEndBody& Body, TFraming Framing = TFraming::Length) {
    std::string head = "HTTP/1.0 200 OK\r\n";
    std::string wire = Body.body;
    size_t split = Body.split;
    if (Framing == TFraming::Length) {
        head += "Content-Length: " + std::to_string(Body.body.size()) + "\r\n";
    } else if (Framing == TFraming::Chunked) {
        head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
        wire.clear();
        for (size_t at = 0; at < Body.body.size(); at += 7) {
            if (split > at && split <= at + 7) split = wire.size() + (split - at) + 3;
            const std::string piece = Body.body.substr(at, 7);
            wire += std::to_string(piece.size()) + "\r\n" + piece + "\r\n";
        }
        wire += "0\r\n\r\n";
    }
    head += "\r\n";
    Peer.Accept().ReadUntil("\r\n\r\n");
    if (split == 0) {
        Peer.Send(head + wire);
    } else {
        Peer.Send(head + wire.substr(0, split)).Pause(30).Send(wire.substr(split));
    }
    Peer.Close();
    Peer.Start();
}

// 64-bit FNV-1a of Bytes: how the long documents' expected outputs are pinned down.
inline uint64_t Fnv1a(const std::string& Bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : Bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Bytes as a C string literal, for readable failure messages.
inline std::string Escaped(const std::string& Bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : Bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') (out += '\\') += static_cast<char>(c);
        else if (c >= 32 && c < 127) out += static_cast<char>(c);
        else (((out += "\\x") += kHex[c >> 4]) += kHex[c & 15]) += "\"\"";
    }
    return out + "\"";
}

}  // namespace hopcheck::test
