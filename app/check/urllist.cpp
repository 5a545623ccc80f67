// SPDX-License-Identifier: MIT
// The URL list of the check command: reading, trimming and filtering lines, and the URL test.
#include "app/check/urllist.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/core/typedurl.h"

namespace hopcheck {

namespace {

// Reads a list of URLs piecewise from a descriptor and hands out its entries, and holds the
// helpers that open the input and test a line. Next cuts lines out of a shared buffer and calls
// Fill only when that buffer is used up; a complete line goes through TakeLine, which trims it,
// drops blanks and comments and resets the state for the following line. A line unfinished at the
// end of the buffer stays collected across fills, and across calls when the wait is stopped.
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

const char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

TUrlListReader::TUrlListReader(int Fd) : fd_(Fd) {}

// Must be called only when the buffer is used up, since a read overwrites it from the start.
TUrlListStep TUrlListReader::Fill(const std::atomic<bool>& Stop, int PollMs) {
    if (fd_ < 0) {
        errno_ = EBADF;
        return UL_Failed;
    }
    for (;;) {
        // Looked at before every wait, so a stop is noticed after at most about PollMs, or sooner
        // when a signal interrupts poll.
        if (Stop.load(std::memory_order_relaxed))
            return UL_Stopped;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, PollMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            errno_ = errno;
            return UL_Failed;
        }
        if (ready == 0)
            continue;
        if (p.revents & POLLNVAL) {
            errno_ = EBADF;
            return UL_Failed;
        }
        // A hang-up or error reported by poll is not handled apart: read then returns the
        // remaining bytes, the end or the errno.
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0) {
            // EAGAIN means the bytes announced are not there after all, so it waits again instead
            // of failing.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            errno_ = errno;
            return UL_Failed;
        }
        if (n == 0) {
            ended_ = true;
            return UL_End;
        }
        have_ = static_cast<size_t>(n);
        at_ = 0;
        return UL_Entry;
    }
}

bool TUrlListReader::TakeLine(TUrlListEntry& Entry) {
    ++lineNumber_;
    const bool tooLong = lineTooLong_;
    // A byte-order mark opens the first line only.
    const size_t mark = sizeof kByteOrderMark - 1;
    if (lineNumber_ == 1 && line_.compare(0, mark, kByteOrderMark) == 0)
        line_.erase(0, mark);
    // Trimming comes before the comment test, so an indented "#" line is skipped as well.
    std::string text = TrimAsciiSpace(line_);
    line_.clear();
    lineTooLong_ = false;
    lineStarted_ = false;
    if (text.empty() || text[0] == '#')
        return false;
    // Up to UrlListLineLimit bytes may have been collected before the line proved too long, so the
    // text is cut here too.
    if (tooLong && text.size() > UrlListLongLineKept)
        text.resize(UrlListLongLineKept);
    Entry.Text = std::move(text);
    Entry.TooLong = tooLong;
    return true;
}

TUrlListStep TUrlListReader::Next(TUrlListEntry& Entry, const std::atomic<bool>& Stop, int PollMs) {
    for (;;) {
        if (at_ == have_) {
            if (ended_)
                return UL_End;
            const TUrlListStep step = Fill(Stop, PollMs);
            if (step == UL_End) {
                // Only a line without an LF is still started here; input ending in LF yields no
                // extra empty line.
                if (lineStarted_ && TakeLine(Entry))
                    return UL_Entry;
                return UL_End;
            }
            if (step != UL_Entry)
                return step;
        }
        const char* start = buffer_ + at_;
        const size_t n = have_ - at_;
        const char* end = static_cast<const char*>(std::memchr(start, '\n', n));
        const size_t take = end ? static_cast<size_t>(end - start) : n;
        if (take > 0)
            lineStarted_ = true;
        if (!lineTooLong_) {
            // With 1000 bytes collected and 65000 more coming, the sum 66000 passes 65536, so room
            // is 24 and 1024 bytes stay. With 60000 collected, room is 0 and TakeLine does the
            // cutting.
            if (line_.size() + take > UrlListLineLimit) {
                // Only the first bytes stay, to name the line in its result.
                const size_t room = line_.size() < UrlListLongLineKept ? UrlListLongLineKept - line_.size() : 0;
                line_.append(start, take < room ? take : room);
                lineTooLong_ = true;
            } else {
                line_.append(start, take);
            }
        }
        // The rest of an over-long line is still consumed up to its LF, so the next line starts in
        // the right place.
        at_ += take;
        if (end) {
            ++at_;  // the LF
            lineStarted_ = true;
            if (TakeLine(Entry))
                return UL_Entry;
        }
    }
}

bool OpenForReading(const std::string& File, int& Fd, std::string& Problem) {
    Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Opening a folder read-only succeeds, so it has to be recognised by its type.
    if (Fd >= 0 && ::fstat(Fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(Fd);
        Fd = -1;
        // Set after the close, which may itself change errno.
        errno = EISDIR;
    }
    if (Fd >= 0)
        return true;
    Problem = std::strerror(errno);
    return false;
}

bool OpenInputFile(const std::string& Command, const std::string& File, int& Fd, bool& Own) {
    // Fd and Own are not touched here: the caller must have set them to standard input and false
    // beforehand.
    if (File.empty() || File == "-")
        return true;
    std::string problem;
    if (!OpenForReading(File, Fd, problem)) {
        std::fprintf(stderr, "hopcheck-cli %s: cannot read %s: %s\n", Command.c_str(), File.c_str(), problem.c_str());
        return false;
    }
    Own = true;
    return true;
}

std::string TrimAsciiSpace(const std::string& Text) {
    size_t first = 0;
    size_t last = Text.size();
    while (first < last && IsTrimmed(Text[first]))
        ++first;
    // Stopping at first keeps the length from going below zero; text of white space alone gives an
    // empty string.
    while (last > first && IsTrimmed(Text[last - 1]))
        --last;
    return Text.substr(first, last - first);
}

bool IsCheckableUrl(const std::string& Text) {
    std::string url;
    std::string problem;
    return CheckTypedUrl(Text, url, problem);
}

// Without a tab, find answers npos and substr takes the whole line.
bool IsCheckableLine(const std::string& Line) { return IsCheckableUrl(Line.substr(0, Line.find('\t'))); }

}  // namespace hopcheck
