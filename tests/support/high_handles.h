// SPDX-License-Identifier: MIT
// While alive, every descriptor number below a bound is taken (copies of /dev/null), so
// the next socket the test makes gets a handle at or above it; the descriptor limit is
// raised as far as the hard limit lets it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace hopcheck::test {

class THighHandles {
public:
    explicit THighHandles(int Bound) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            saved_ = limit;
            if (limit.rlim_cur < static_cast<rlim_t>(Bound) + 64 && limit.rlim_max >= static_cast<rlim_t>(Bound) + 64) {
                limit.rlim_cur = static_cast<rlim_t>(Bound) + 64;
                restore_ = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
            }
        }
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0) return;
        fds_.push_back(null);
        for (;;) {
            const int fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) break;
            fds_.push_back(fd);
            if (fd >= Bound - 1) break;
        }
        ok_ = !fds_.empty() && fds_.back() >= Bound - 1;
    }
    ~THighHandles() {
        for (const int fd : fds_) ::close(fd);
        if (restore_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    THighHandles(const THighHandles&) = delete;
    THighHandles& operator=(const THighHandles&) = delete;

    // True when every number below the bound is taken.
    bool Ok() const { return ok_; }

private:
    std::vector<int> fds_;
    rlimit saved_{};
    bool restore_ = false;
    bool ok_ = false;
};

}  // namespace hopcheck::test
