// SPDX-License-Identifier: MIT
// A scripted loopback peer: listens on 127.0.0.1 or ::1 (port 0), and in a thread of its
// own runs a script of exact sends, pauses, reads and closes, recording what it receives.
// Every wait is bounded, and the destructor stops and joins the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hopcheck::test {

class TLoopbackPeer {
public:
    explicit TLoopbackPeer(bool IPv6 = false, bool Datagram = false);
    ~TLoopbackPeer();
    TLoopbackPeer(const TLoopbackPeer&) = delete;
    TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

    uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    std::string Host() const { return ipv6_ ? "::1" : "127.0.0.1"; }
    int ListenHandle() const { return listenFd_; }

    // Script steps, run in order by Start(). Accept() takes the next connection; the steps
    // after it work on that connection.
    TLoopbackPeer& Accept();
    TLoopbackPeer& Send(const std::string& Bytes);
    // Sends Bytes one piece of PieceSize bytes at a time with PauseMs between the pieces.
    TLoopbackPeer& SendPieces(const std::string& Bytes, size_t PieceSize, int PauseMs);
    TLoopbackPeer& Pause(int Milliseconds);
    // Reads until the bytes received on this connection end with Terminator (or it closes).
    TLoopbackPeer& ReadUntil(const std::string& Terminator);
    // Reads until Count more bytes have arrived on this connection (or it closes).
    TLoopbackPeer& ReadCount(size_t Count);
    // Reads until the other side closes.
    TLoopbackPeer& ReadToClose();
    TLoopbackPeer& ShutdownWrite();
    TLoopbackPeer& Close();
    // Closes with a reset (linger 0).
    TLoopbackPeer& Reset();
    // Runs Step with the current connection's handle (or the datagram handle).
    TLoopbackPeer& Do(std::function<void(int Handle)> Step);

    void Start();
    // Waits for the script to end (at most TimeoutMs); false on time-out.
    bool Wait(int TimeoutMs = 10000);

    // Everything received, over all connections, and per connection.
    std::string Received() const;
    std::vector<std::string> ReceivedPerConnection() const;
    int Connections() const;

    // The time every single wait of the script may take.
    int StepTimeoutMs = 5000;

private:
    using TStep = std::function<bool()>;
    void Run();
    bool WaitFor(int Fd, short Events, int TimeoutMs);
    bool ReceiveSome();

    bool ipv6_;
    bool datagram_;
    int listenFd_ = -1;
    int connFd_ = -1;
    uint16_t port_ = 0;
    std::vector<TStep> steps_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::vector<std::string> received_;
};

// A free loopback TCP port (bound and released again).
uint16_t FreeLoopbackPort(bool IPv6 = false);
// True when something accepts TCP connections on 127.0.0.1 at Port.
bool LoopbackPortAccepts(uint16_t Port);

}  // namespace hopcheck::test
