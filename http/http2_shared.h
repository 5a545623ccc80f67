// SPDX-License-Identifier: MIT
// HTTP/2 connections that the clients of several threads share, one per origin: each is
// served by an owner thread that alone does the connection's I/O, and a client hands its
// stream over and waits for its end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http2_session.h"
#include "util/ticks.h"

namespace hopcheck {

class THttp2SharedConnection {
public:
    // Takes over Sock, connected to the origin with h2 chosen (or spoken from the first
    // byte), its peer's address found as ResolvedBy says ("system", "cache", "resolve",
    // "connect-to"), and starts the owner thread.
    THttp2SharedConnection(std::unique_ptr<TTCPBlockSocket> Sock, const THttp2HeadLimits& Limits,
                           std::string ResolvedBy = "system");
    // Stops the owner thread and closes the connection; streams still waiting fail.
    ~THttp2SharedConnection();
    THttp2SharedConnection(const THttp2SharedConnection&) = delete;
    THttp2SharedConnection& operator=(const THttp2SharedConnection&) = delete;

    // True while new streams may go out on it (no lock taken).
    bool Usable() const { return usable_.load(std::memory_order_acquire); }
    // Hands Stream to the owner and waits for its end: true when it closed (its CloseCode
    // tells how); false with Code and Reason when the connection failed first, when nothing
    // of the stream moved for IdleMs (10060), or when Deadline passed (10060, "maximum time
    // reached"). A stream given up is cancelled, and the owner no longer touches it once
    // Run has returned. The stream's callbacks run on the owner thread while Run waits.
    bool Run(THttp2Stream& Stream, int IdleMs, const TDeadline& Deadline, int32_t& Code, std::string& Reason);
    // The peer and its TLS session (none for cleartext) as they were when the connection
    // was opened; they do not change.
    const std::string& RemoteAddress() const { return remoteAddress_; }
    int RemotePort() const { return remotePort_; }
    const TTlsFacts* Tls() const { return hasTls_ ? &tls_ : nullptr; }
    const std::string& ResolvedBy() const { return resolvedBy_; }

private:
    void OwnerLoop();
    // Submits the streams handed over while the server takes more; under mutex_.
    void SubmitPending();
    // Marks every stream that waits as failed with the session's failure; under mutex_.
    void FailStreams();
    // Marks the Run waiting for Stream to be told that it ended; under mutex_.
    void Signal(THttp2Stream* Stream);
    // Tells the Runs marked so far; without mutex_ (the signals are taken under it first).
    void GiveSignals(std::unique_lock<std::mutex>& Lock);
    // Wakes the owner from its wait for the socket.
    void Wake();

    std::unique_ptr<TTCPBlockSocket> sock_;
    THttp2Session session_;
    std::string remoteAddress_;
    int remotePort_ = 0;
    std::string resolvedBy_;
    TTlsFacts tls_;
    bool hasTls_ = false;
    std::mutex mutex_;
    // Each waiting Run's own signal, told when its stream ends or fails; the signals due are
    // given once the lock is left, so that a woken Run does not wait for it.
    std::map<THttp2Stream*, std::shared_ptr<std::condition_variable>> waiters_;
    std::vector<std::shared_ptr<std::condition_variable>> due_;
    // The owner waits for the socket: a new stream must wake it.
    bool polling_ = false;
    std::deque<THttp2Stream*> pending_;  // handed over, not yet submitted
    std::vector<THttp2Stream*> active_;  // submitted, not yet ended
    bool stopping_ = false;
    bool failed_ = false;
    // Cleared for good once the connection fails, stops or the server's GOAWAY arrives.
    std::atomic<bool> usable_{true};
    int wake_ = -1;  // an eventfd
    std::thread owner_;
};

// The shared connections of one run, by origin.
class THttp2Pool {
public:
    explicit THttp2Pool(const THttp2HeadLimits& Limits) : limits_(Limits) {}
    ~THttp2Pool();
    THttp2Pool(const THttp2Pool&) = delete;
    THttp2Pool& operator=(const THttp2Pool&) = delete;

    // What opens a connection for an origin: the connected socket when its server took h2
    // (with how its address was found in ResolvedBy); none with Http11 set when it did not,
    // none with Http11 clear when opening failed.
    using TOpen = std::function<std::unique_ptr<TTCPBlockSocket>(bool& Http11, std::string& ResolvedBy)>;
    // The usable connection for Key, opened with Open when there is none (one opener per
    // key at a time; the others wait for it). None when Open gave none: Http11 tells whether
    // the origin speaks HTTP/1.1 only, which is remembered.
    std::shared_ptr<THttp2SharedConnection> ConnectionFor(const std::string& Key, const TOpen& Open, bool& Http11);
    // Connections opened so far.
    int Opened() const { return opened_.load(); }

private:
    // An origin: its connection and what it speaks, under the pool's lock; the opening lock
    // is held while its connection is opened.
    struct TEntry {
        std::mutex opening;
        std::shared_ptr<THttp2SharedConnection> connection;
        bool http11 = false;
    };
    THttp2HeadLimits limits_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<TEntry>> entries_;
    std::atomic<int> opened_{0};
};

}  // namespace hopcheck
