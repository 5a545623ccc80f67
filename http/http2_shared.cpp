// SPDX-License-Identifier: MIT
// HTTP/2 connections shared by the clients of several threads: the owner thread's loop, the
// clients' wait for their streams, and the pool of connections by origin.
#include "http/http2_shared.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/sockerrors.h"
#include "platform/tlsapi.h"

namespace hopcheck {

namespace {

// How long the owner waits for the socket at a time, so that a stop is seen without a wake-up.
constexpr int kOwnerWaitMs = 1000;
// The most receives the owner makes in a row before it sends what they called for.
constexpr int kReadsPerTurn = 64;

using TClock = std::chrono::steady_clock;

// What moved on a stream: its request sent, its head in, its body's bytes.
int64_t Progress(const THttp2Stream& Stream) {
    return Stream.BodyBytes * 4 + (Stream.HeadDone ? 2 : 0) + (Stream.RequestSent ? 1 : 0);
}

}  // namespace

THttp2SharedConnection::THttp2SharedConnection(std::unique_ptr<TTCPBlockSocket> Sock, const THttp2HeadLimits& Limits,
                                               std::string ResolvedBy)
    : sock_(std::move(Sock)), session_(*sock_, Limits), resolvedBy_(std::move(ResolvedBy)) {
    // The connection now outlives every request: no request's limits or observers stay on it.
    sock_->ForgetCaller();
    remoteAddress_ = sock_->EndpointText(sock_->RemoteEndpoint);
    remotePort_ = sock_->EndpointPort(sock_->RemoteEndpoint);
    hasTls_ = sock_->ReadTlsFacts(tls_);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!session_.Start() || wake_ < 0) {
        failed_ = true;
        usable_.store(false);
        return;
    }
    owner_ = std::thread([this] { OwnerLoop(); });
}

THttp2SharedConnection::~THttp2SharedConnection() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        usable_.store(false, std::memory_order_release);
    }
    Wake();
    if (owner_.joinable()) owner_.join();
    if (wake_ >= 0) ::close(wake_);
    sock_->CloseConnection();
}

void THttp2SharedConnection::Wake() {
    if (wake_ < 0) return;
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // Already signalled past the counter's range: the owner wakes all the same.
    }
}

void THttp2SharedConnection::SubmitPending() {
    while (!pending_.empty() && session_.CanTakeStream()) {
        THttp2Stream* stream = pending_.front();
        pending_.pop_front();
        if (session_.Submit(*stream)) {
            active_.push_back(stream);
        } else {
            stream->Failed = true;
            Signal(stream);
        }
    }
    // A server that takes no more streams on this connection refuses those still waiting.
    if (session_.GoawayReceived()) {
        usable_.store(false, std::memory_order_release);
        for (THttp2Stream* stream : pending_) {
            stream->Closed = true;
            stream->CloseCode = THttp2Session::RefusedStreamCode;
            Signal(stream);
        }
        pending_.clear();
    }
}

void THttp2SharedConnection::Signal(THttp2Stream* Stream) {
    const auto waiter = waiters_.find(Stream);
    if (waiter != waiters_.end()) due_.push_back(waiter->second);
}

void THttp2SharedConnection::GiveSignals(std::unique_lock<std::mutex>& Lock) {
    std::vector<std::shared_ptr<std::condition_variable>> due;
    due.swap(due_);
    Lock.unlock();
    for (const auto& signal : due) signal->notify_one();
}

void THttp2SharedConnection::FailStreams() {
    failed_ = true;
    usable_.store(false, std::memory_order_release);
    for (THttp2Stream* stream : pending_) {
        stream->Failed = true;
        Signal(stream);
    }
    for (THttp2Stream* stream : active_) {
        if (!stream->Closed) stream->Failed = true;
        Signal(stream);
    }
    pending_.clear();
    active_.clear();
}

void THttp2SharedConnection::OwnerLoop() {
    // The lock guards the session and the streams; the socket is the owner's alone, so the
    // bytes move without it.
    std::string out;
    // Bytes to feed: buffered, decoded by TLS, or waiting in the OS.
    const auto readableNow = [this] {
        return sock_->HasBufferedInput() || sock_->SessionPendingCount() > 0 || sock_->WaitReadable(0);
    };
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) break;
        SubmitPending();
        out.clear();
        const bool taken = session_.TakeOutgoing(out);
        const auto ended = [this](THttp2Stream* s) {
            if (s->Closed) Signal(s);
            return s->Closed;
        };
        active_.erase(std::remove_if(active_.begin(), active_.end(), ended), active_.end());
        if (!taken || (out.empty() && !session_.Alive())) break;
        GiveSignals(lock);
        if (!session_.SendOutgoing(out)) {
            lock.lock();
            session_.RecordTransportFailure();
            break;
        }
        bool readable = readableNow();
        if (!readable) {
            // Wait for the server or for a new stream; a stream handed over from now on wakes
            // the owner.
            lock.lock();
            const bool idle = pending_.empty() && !stopping_;
            polling_ = idle;
            lock.unlock();
            if (idle) {
                pollfd waits[2] = {{sock_->SocketHandle, POLLIN, 0}, {wake_, POLLIN, 0}};
                const int ready = ::poll(waits, 2, kOwnerWaitMs);
                if (ready > 0 && (waits[1].revents & POLLIN)) {
                    uint64_t count = 0;
                    if (::read(wake_, &count, sizeof count) < 0) count = 0;
                }
                readable = ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            }
        }
        // Everything that has arrived is taken before the answers to it go out.
        bool fed = true;
        for (int reads = 0; fed && readable && reads < kReadsPerTurn; ++reads) {
            const int n = session_.Receive(0);
            lock.lock();
            polling_ = false;
            if (n <= 0) {
                session_.RecordTransportFailure();
                fed = false;
                break;
            }
            fed = session_.FeedReceived(n);
            // A session that failed says why in its failure; nothing more goes out.
            if (!fed) break;
            lock.unlock();
            readable = readableNow();
        }
        if (!fed) break;  // under the lock, as every way out of the loop
        lock.lock();
        polling_ = false;
    }
    if (!stopping_ || !pending_.empty() || !active_.empty()) FailStreams();
    GiveSignals(lock);
    // What the library keeps for this thread goes with it.
    TlsThreadStop();
}

bool THttp2SharedConnection::Run(THttp2Stream& Stream, int IdleMs, const TDeadline& Deadline, int32_t& Code,
                                 std::string& Reason) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto failure = [&] {
        Code = session_.FailureCode() != 0 ? session_.FailureCode() : SE_ConnectionReset;
        Reason = session_.FailureReason();
        return false;
    };
    if (failed_ || stopping_) return failure();
    const auto signal = std::make_shared<std::condition_variable>();
    waiters_[&Stream] = signal;
    struct TLeave {
        std::map<THttp2Stream*, std::shared_ptr<std::condition_variable>>& Waiters;
        THttp2Stream* Stream;
        ~TLeave() { Waiters.erase(Stream); }
    } leave{waiters_, &Stream};
    pending_.push_back(&Stream);
    if (polling_) Wake();
    int64_t seen = Progress(Stream);
    TClock::time_point idleSince = TClock::now();
    for (;;) {
        if (Stream.Closed) return true;
        if (Stream.Failed) return failure();
        if (Progress(Stream) != seen) {
            seen = Progress(Stream);
            idleSince = TClock::now();
        }
        TClock::time_point until = idleSince + std::chrono::milliseconds(IdleMs > 0 ? IdleMs : 90000);
        const bool limited = Deadline.IsSet();
        if (limited) until = std::min(until, TClock::now() + std::chrono::milliseconds(Deadline.RemainingMs()));
        if (TClock::now() >= until) {
            // Given up: the owner must not touch the stream after this.
            const auto waiting = std::find(pending_.begin(), pending_.end(), &Stream);
            if (waiting != pending_.end()) pending_.erase(waiting);
            session_.Cancel(Stream);
            active_.erase(std::remove(active_.begin(), active_.end(), &Stream), active_.end());
            if (polling_) Wake();
            Code = SE_TimedOut;
            Reason = limited && Deadline.RemainingMs() == 0 ? "maximum time reached" : std::string();
            return false;
        }
        signal->wait_until(lock, until);
    }
}

THttp2Pool::~THttp2Pool() = default;

std::shared_ptr<THttp2SharedConnection> THttp2Pool::ConnectionFor(const std::string& Key, const TOpen& Open,
                                                                  bool& Http11) {
    TEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<TEntry>& slot = entries_[Key];
        if (!slot) slot = std::make_unique<TEntry>();
        entry = slot.get();
        Http11 = entry->http11;
        if (Http11) return nullptr;
        if (entry->connection && entry->connection->Usable()) return entry->connection;
    }
    // One opener per origin at a time; the others then find its connection.
    std::lock_guard<std::mutex> opening(entry->opening);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Http11 = entry->http11;
        if (Http11) return nullptr;
        if (entry->connection && entry->connection->Usable()) return entry->connection;
    }
    std::string resolvedBy = "system";
    std::unique_ptr<TTCPBlockSocket> sock = Open(Http11, resolvedBy);
    std::shared_ptr<THttp2SharedConnection> made;
    if (sock) {
        ++opened_;
        made = std::make_shared<THttp2SharedConnection>(std::move(sock), limits_, std::move(resolvedBy));
    }
    std::shared_ptr<THttp2SharedConnection> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (made) {
            replaced = std::move(entry->connection);
            entry->connection = made;
        } else {
            entry->http11 = Http11;
        }
    }
    return made;  // the one replaced ends here, outside the pool's lock
}

}  // namespace hopcheck
