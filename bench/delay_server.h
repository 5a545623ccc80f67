// SPDX-License-Identifier: MIT
// A loopback HTTP server of the benchmarks' own that answers every request after a set
// delay: /r/N with a 302 to /f/N, anything else with a 200 of three bytes. A few threads,
// each with its own epoll set over the shared listening socket; connections are kept while
// the client asks for it (HTTP/1.1 without "Connection: close", or HTTP/1.0 with
// "Connection: keep-alive"). The threads can be pinned to a set of processors.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_listener.h"
#include "util/textutil.h"

namespace hopcheck::bench {

// Serves HTTP on loopback with a fixed delay before answers, so that a client's speed at real
// latency can be measured on one machine. The constructor opens the listening socket and starts
// the threads, and each of them runs Loop until the destructor sets stop_. A thread keeps the
// connections it accepted, their input and its queue of pending answers in locals of Loop, so none
// of that needs a lock. Across threads only the listening socket, the fixed settings, the stop
// flag and the two atomic counters are shared.
class TDelayServer {
public:
    // Answers after DelayMs, with Threads threads pinned to the processors First .. Last.
    TDelayServer(int DelayMs, int Threads, int First, int Last) : delay_(std::chrono::milliseconds(DelayMs)) {
        uint16_t port = 0;
        listen_ = ListenOnLoopback(SOCK_NONBLOCK, 65535, port);
        port_ = port;
        // The threads start last, when the socket and port_ are set, because Loop reads listen_ at
        // once. First and Last are captured by value, since a thread outlives the constructor's
        // parameters.
        for (int i = 0; i < Threads; ++i)
            threads_.emplace_back([this, First, Last] {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (int c = First; c <= Last; ++c) CPU_SET(c, &set);
                pthread_setaffinity_np(pthread_self(), sizeof set, &set);
                Loop();
            });
    }
    ~TDelayServer() {
        stop_ = true;
        // Joining comes before closing listen_, which the loops use until they end. An idle loop
        // sees stop_ within about 50 ms, its longest wait; answers still queued then are dropped.
        for (std::thread& t : threads_) t.join();
        ::close(listen_);
    }
    // The threads hold this, so the object must stay where it was built.
    TDelayServer(const TDelayServer&) = delete;
    TDelayServer& operator=(const TDelayServer&) = delete;

    int Port() const { return port_; }
    uint64_t Answered() const { return answered_.load(); }
    uint64_t Accepted() const { return accepted_.load(); }

private:
    using TClock = std::chrono::steady_clock;
    struct TConnection {
        std::string In;
        bool Open = false;
        bool Waiting = false;  // a request is being delayed
        // Tells apart two connections that got the same descriptor number one after the other.
        // Numbering starts at 1, so 0 belongs to no open connection.
        uint64_t Generation = 0;
    };
    struct TDue {
        TClock::time_point At;
        int Fd;
        uint64_t Generation;
        std::string Answer;
        bool Close;
    };

    // One thread: accepts, reads heads, delays each answer and writes it.
    void Loop() {
        const int ep = ::epoll_create1(0);
        epoll_event ev{};
        // EPOLLEXCLUSIVE keeps a new connection from waking every thread that watches the shared
        // socket.
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.fd = listen_;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, listen_, &ev);
        // Indexed by descriptor. Numbers are given out per process, so this table has gaps where
        // other threads hold the connection.
        std::vector<TConnection> conns(1024);
        // Stays sorted by At without sorting, because every entry is due the same delay_ after it
        // is pushed; the loop therefore looks only at the front. Delays that differed per request
        // would break this.
        std::deque<TDue> due;
        std::vector<epoll_event> events(512);
        uint64_t generation = 0;
        const auto closeFd = [&](int Fd) {
            ::epoll_ctl(ep, EPOLL_CTL_DEL, Fd, nullptr);
            ::close(Fd);
            conns[static_cast<size_t>(Fd)] = TConnection();
        };
        // Takes the next head of Fd's input, when it has one, and delays its answer.
        const auto takeRequest = [&](int Fd) {
            TConnection& c = conns[static_cast<size_t>(Fd)];
            const size_t end = c.In.find("\r\n\r\n");
            // One request at a time per connection: further heads stay in In until the answer is
            // out. Two requests sent together at a delay of 100 ms are thus answered after about
            // 100 and 200 ms.
            if (c.Waiting || end == std::string::npos) return;
            const std::string head = c.In.substr(0, end);
            c.In.erase(0, end + 4);
            const size_t sp = head.find(' ');
            const size_t sp2 = head.find(' ', sp + 1);
            // For "GET /r/7 HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters
            // from 4, "/r/7", and the redirect goes to /f/7.
            const std::string target = head.substr(sp + 1, sp2 - sp - 1);
            const bool http11 = head.compare(sp2 + 1, 8, "HTTP/1.1") == 0;
            const std::string lower = LowerAscii(head);
            const bool close = http11 ? lower.find("connection: close") != std::string::npos
                                      : lower.find("connection: keep-alive") == std::string::npos;
            std::string answer;
            const char* connection = close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
            if (target.compare(0, 3, "/r/") == 0)
                answer = "HTTP/1.1 302 Found\r\nLocation: /f/" + target.substr(3) + "\r\n" + connection +
                         "Content-Length: 0\r\n\r\n";
            else
                answer = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n") + connection +
                         "Content-Length: 3\r\n\r\nok\n";
            c.Waiting = true;
            due.push_back({TClock::now() + delay_, Fd, c.Generation, std::move(answer), close});
        };
        while (!stop_) {
            int timeout = 50;
            if (!due.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().At - TClock::now());
                // The cast cuts off fractions, so 1 is added to avoid waking early and spinning:
                // 12.7 ms left becomes a wait of 13. An overdue answer gives 0, which only polls.
                timeout = wait.count() < 0 ? 0 : wait.count() < 50 ? static_cast<int>(wait.count()) + 1 : 50;
            }
            const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<size_t>(i)].data.fd;
                if (fd == listen_) {
                    for (;;) {
                        // Accepts until the queue is empty. Another thread may have taken the
                        // connection first; the non-blocking socket then returns an error instead
                        // of stalling this thread's answers.
                        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK);
                        if (c < 0) break;
                        ++accepted_;
                        // Descriptor 1024 is the first beyond the initial table and grows it to
                        // 2048 entries. Growing moves the entries, so no reference into conns may
                        // be held across it.
                        if (static_cast<size_t>(c) >= conns.size()) conns.resize(static_cast<size_t>(c) * 2);
                        conns[static_cast<size_t>(c)] = TConnection();
                        conns[static_cast<size_t>(c)].Open = true;
                        conns[static_cast<size_t>(c)].Generation = ++generation;
                        epoll_event cev{};
                        cev.events = EPOLLIN | EPOLLRDHUP;
                        cev.data.fd = c;
                        ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                    }
                    continue;
                }
                char buf[4096];
                bool gone = false;
                for (;;) {
                    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                    if (got > 0) {
                        conns[static_cast<size_t>(fd)].In.append(buf, static_cast<size_t>(got));
                        continue;
                    }
                    // EAGAIN means only that the input is drained for now. An end of stream or
                    // another error drops the connection, along with any answer it was waiting
                    // for.
                    gone = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
                if (gone) {
                    closeFd(fd);
                    continue;
                }
                takeRequest(fd);
            }
            const TClock::time_point now = TClock::now();
            while (!due.empty() && due.front().At <= now) {
                TDue d = std::move(due.front());
                due.pop_front();
                TConnection& c = conns[static_cast<size_t>(d.Fd)];
                // Say descriptor 9 closes while its answer waits and is then accepted again here:
                // Open is true, but the generation differs, so the new client does not get the old
                // answer.
                if (!c.Open || c.Generation != d.Generation) continue;  // closed meanwhile
                ::send(d.Fd, d.Answer.data(), d.Answer.size(), MSG_NOSIGNAL);
                ++answered_;
                c.Waiting = false;
                if (d.Close) {
                    ::shutdown(d.Fd, SHUT_WR);
                    closeFd(d.Fd);
                } else {
                    // The next head may already be in In, and epoll does not report bytes that
                    // were read earlier; without this call such a request would wait for more
                    // input.
                    takeRequest(d.Fd);
                }
            }
        }
        for (size_t fd = 0; fd < conns.size(); ++fd)
            if (conns[fd].Open) ::close(static_cast<int>(fd));
        ::close(ep);
    }

    const TClock::duration delay_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint64_t> accepted_{0};
    std::vector<std::thread> threads_;
};

}  // namespace hopcheck::bench
