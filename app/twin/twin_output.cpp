// SPDX-License-Identifier: MIT
// The twin's -o: the last response's body written to a file as it arrives.
#include "app/twin/twin_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/redirect.h"
#include "util/linelist.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// Whether Head (the status line first) has a Location line.
bool HasLocation(const TLineList& Head) {
    for (int i = 1; i < Head.Count(); ++i) {
        const std::string& line = Head[i];
        if (line.size() >= 9 && SameTextAscii(line.substr(0, 9), "location:")) return true;
    }
    return false;
}

}  // namespace

TBodyFile::~TBodyFile() { Close(); }

bool TBodyFile::Open() {
    if (path_ == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    do {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) Failed("cannot create");
    return fd_ >= 0;
}

bool TBodyFile::Close() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO && ::close(fd_) != 0 && problem_.empty()) Failed("cannot write");
    fd_ = -1;
    return problem_.empty();
}

void TBodyFile::Failed(const std::string& What) {
    if (problem_.empty()) problem_ = What + " " + path_ + ": " + std::strerror(errno);
}

void TBodyFile::Restart() {
    // A pipe or a device takes the bodies one after another: only a file is emptied, and
    // never standard output.
    struct stat st {};
    if (fd_ < 0 || fd_ == STDOUT_FILENO || !problem_.empty() || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) Failed("cannot write");
}

void TBodyFile::Write(const char* Data, size_t Size) {
    while (Size > 0 && fd_ >= 0 && problem_.empty()) {
        const ssize_t n = ::write(fd_, Data, Size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Failed("cannot write");
            return;
        }
        Data += n;
        Size -= static_cast<size_t>(n);
    }
}

void TBodyFile::BeginHop(THTTPSend& Client, const std::string& Url) {
    (void)Url;
    writing_ = false;
    Client.OnBodyPiece = [this](const char* Data, size_t Size) {
        if (writing_) Write(Data, Size);
    };
}

void TBodyFile::ClientStep(THTTPSend& Client, THttpStep Step) {
    if (Step != HS_HeadReceived) return;
    // A redirect that is followed keeps its body off the file; any other response's body
    // takes the place of what the file held.
    const bool redirect = IsFollowedRedirect(Client.ResultCode(), allRedirects_) &&
                          HasLocation(Client.Headers());
    writing_ = !redirect;
    if (writing_) Restart();
}

void TBodyFile::EndHop(THTTPSend& Client, bool Ok, const TRedirectDecision& Redirect) {
    (void)Ok;
    Client.OnBodyPiece = nullptr;
    // The chain ends here without a body of its own written: the file holds none.
    if (!Redirect.Followed() && !writing_) Restart();
    writing_ = false;
}

}  // namespace hopcheck
