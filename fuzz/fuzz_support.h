// SPDX-License-Identifier: MIT
// What the fuzz targets share: the socket module for the whole run, a fixed cut of an input
// into pieces, and a loopback peer that answers one connection with given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace hopcheck::fuzz {

// Starts the socket module once for the process (stopped at exit).
void StartModuleOnce();

// Sizes of the pieces Length bytes are cut into, from Seed: 1 to 64 bytes each, at times a
// larger run, so that every split falls somewhere for some seed.
std::vector<size_t> PieceSizes(size_t Length, uint32_t Seed);

// A TCP listener on 127.0.0.1 (an ephemeral port) for one connection at a time: the peer
// reads what the client sends as it comes (the head it waits for first, when Wait is not
// empty), sends Bytes in Pieces, each in one send, then closes. Every wait of the peer is
// bounded, so a run always ends.
class TOneShotPeer {
public:
    TOneShotPeer();
    ~TOneShotPeer();
    TOneShotPeer(const TOneShotPeer&) = delete;
    TOneShotPeer& operator=(const TOneShotPeer&) = delete;

    bool Ok() const { return listener_ >= 0; }
    std::string PortText() const { return std::to_string(port_); }
    // Starts serving one connection in a thread of its own.
    void Serve(std::string Bytes, std::vector<size_t> Pieces, std::string Wait);
    // Waits for the connection's end (or for the accept to give up).
    void Finish();

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace hopcheck::fuzz
