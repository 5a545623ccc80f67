// SPDX-License-Identifier: MIT
// HTTP/2 frames written byte by byte, for scripted servers that send what a real one never
// would: the frame header, SETTINGS, HEADERS (with CONTINUATION past the frame size), DATA,
// RST_STREAM and GOAWAY, and header blocks of HPACK literals.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hopcheck::test::h2 {

enum : uint8_t { DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, GOAWAY = 7, WINDOW_UPDATE = 8, CONTINUATION = 9 };
enum : uint8_t { END_STREAM = 1, ACK = 1, END_HEADERS = 4 };
enum : uint32_t { NO_ERROR = 0, PROTOCOL_ERROR = 1, INTERNAL_ERROR = 2, REFUSED_STREAM = 7, ENHANCE_YOUR_CALM = 11 };
enum : uint16_t { SETTINGS_MAX_CONCURRENT_STREAMS = 3, SETTINGS_INITIAL_WINDOW_SIZE = 4 };

// The client's connection preface ("PRI * HTTP/2.0" ...) is this long; its SETTINGS follow.
constexpr size_t kPrefaceSize = 24;

inline std::string Be(uint32_t Value, int Bytes) {
    std::string out;
    for (int i = Bytes - 1; i >= 0; --i) out += static_cast<char>((Value >> (8 * i)) & 0xFF);
    return out;
}

//  +-----------------------------------------------+
//  |                 Length (24)                   |
//  +---------------+---------------+---------------+
//  |   Type (8)    |   Flags (8)   |
//  +-+-------------+---------------+-------------------------------+
//  |R|                 Stream Identifier (31)                      |
//  +=+=============================================================+
//  |                   Frame Payload (0...)                      ...
inline std::string Frame(uint8_t Type, uint8_t Flags, uint32_t Stream, const std::string& Payload) {
    return Be(static_cast<uint32_t>(Payload.size()), 3) + static_cast<char>(Type) + static_cast<char>(Flags) +
           Be(Stream & 0x7FFFFFFFu, 4) + Payload;
}

inline std::string Settings(const std::vector<std::pair<uint16_t, uint32_t>>& Entries = {}) {
    std::string payload;
    for (const auto& e : Entries) payload += Be(e.first, 2) + Be(e.second, 4);
    return Frame(SETTINGS, 0, 0, payload);
}
inline std::string SettingsAck() { return Frame(SETTINGS, ACK, 0, ""); }

// An HPACK integer with an N-bit prefix, the bits above it taken from First.
inline std::string HpackInt(uint32_t Value, int PrefixBits, uint8_t First) {
    const uint32_t max = (1u << PrefixBits) - 1;
    std::string out;
    if (Value < max) return std::string(1, static_cast<char>(First | Value));
    out += static_cast<char>(First | max);
    Value -= max;
    while (Value >= 128) {
        out += static_cast<char>((Value & 0x7F) | 0x80);
        Value >>= 7;
    }
    out += static_cast<char>(Value);
    return out;
}

// A literal header field without indexing, with a new name: 0x00, then the name and the value,
// each as a 7-bit length and the bytes (no Huffman coding).
inline std::string Literal(const std::string& Name, const std::string& Value) {
    return std::string(1, '\0') + HpackInt(static_cast<uint32_t>(Name.size()), 7, 0) + Name +
           HpackInt(static_cast<uint32_t>(Value.size()), 7, 0) + Value;
}

inline std::string Block(const std::vector<std::pair<std::string, std::string>>& Fields) {
    std::string block;
    for (const auto& f : Fields) block += Literal(f.first, f.second);
    return block;
}

// HEADERS with Fields, cut into CONTINUATION frames of at most Piece bytes each (the
// default frame size; the client allows up to 65536).
inline std::string Headers(uint32_t Stream, const std::vector<std::pair<std::string, std::string>>& Fields,
                           bool EndStream, size_t Piece = 16384) {
    const std::string block = Block(Fields);
    const size_t piece = Piece;
    std::string out;
    for (size_t at = 0; at == 0 || at < block.size(); at += piece) {
        const bool last = at + piece >= block.size();
        const uint8_t flags = static_cast<uint8_t>((last ? END_HEADERS : 0) | (at == 0 && EndStream ? END_STREAM : 0));
        out += Frame(at == 0 ? HEADERS : CONTINUATION, flags, Stream, block.substr(at, piece));
    }
    return out;
}

// DATA frames of at most 16384 bytes carrying Bytes, the last one with END_STREAM when asked.
inline std::string Data(uint32_t Stream, const std::string& Bytes, bool EndStream) {
    std::string out;
    for (size_t at = 0; at == 0 || at < Bytes.size(); at += 16384) {
        const bool last = at + 16384 >= Bytes.size();
        out += Frame(DATA, last && EndStream ? END_STREAM : 0, Stream, Bytes.substr(at, 16384));
    }
    return out;
}
inline std::string RstStream(uint32_t Stream, uint32_t Code) { return Frame(RST_STREAM, 0, Stream, Be(Code, 4)); }
inline std::string Goaway(uint32_t LastStream, uint32_t Code) {
    return Frame(GOAWAY, 0, 0, Be(LastStream, 4) + Be(Code, 4));
}

}  // namespace hopcheck::test::h2
