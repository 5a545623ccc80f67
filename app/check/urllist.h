// SPDX-License-Identifier: MIT
// The URL list of the check command: lines read from a file or a pipe as they are needed,
// trimmed and filtered, and the test of whether a line is a URL the command checks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hopcheck {

// The longest line taken as it stands (its line end not counted); a longer one is no URL.
constexpr size_t UrlListLineLimit = 64 * 1024;
// How much of an over-long line is kept to name it in its result.
constexpr size_t UrlListLongLineKept = 1024;

// One entry of the list: a line that is neither blank nor a comment.
struct TUrlListEntry {
    std::string Text;      // the line trimmed; for an over-long line its first bytes only
    bool TooLong = false;  // the line held more than UrlListLineLimit bytes
};

// What TUrlListReader::Next found.
enum TUrlListStep : uint8_t {
    UL_Entry = 0,    // Entry holds the next entry
    UL_End = 1,      // the input ended
    UL_Failed = 2,   // reading failed (Errno() tells why)
    UL_Stopped = 3,  // Stop was set while waiting for input
};

// Reads entries from a file descriptor in pieces, never holding more than one line (at most
// UrlListLineLimit bytes) and one read buffer. A byte-order mark at the start is skipped;
// each line is trimmed of spaces, tabs, CR, VT and FF at both ends; blank lines and lines
// starting with "#" are skipped. A last line without a line end counts.
class TUrlListReader {
public:
    // Does not own Fd.
    explicit TUrlListReader(int Fd);

    // The next entry. While no input is ready, Stop is looked at every PollMs milliseconds.
    TUrlListStep Next(TUrlListEntry& Entry, const std::atomic<bool>& Stop, int PollMs = 100);
    // The errno of the failed read after UL_Failed.
    int Errno() const { return errno_; }

private:
    // Fills the buffer; UL_Entry when bytes came, else the step that ends reading.
    TUrlListStep Fill(const std::atomic<bool>& Stop, int PollMs);
    // Turns the collected line into Entry; false for a blank or comment line.
    bool TakeLine(TUrlListEntry& Entry);

    int fd_;
    char buffer_[64 * 1024];
    size_t have_ = 0;
    size_t at_ = 0;
    bool ended_ = false;
    std::string line_;      // the line collected so far (at most UrlListLineLimit bytes)
    bool lineTooLong_ = false;
    bool lineStarted_ = false;
    uint64_t lineNumber_ = 0;
    int errno_ = 0;
};

// Opens File for reading into Fd; false with Problem set in the system's words ("No such
// file or directory", "Is a directory") when it cannot be opened or is a directory.
bool OpenForReading(const std::string& File, int& Fd, std::string& Problem);

// Opens File for reading ("" or "-": standard input, Fd left as it is; Own false). False, with
// "hopcheck-cli COMMAND: cannot read FILE: reason" on stderr, when it cannot be read or is a
// folder.
bool OpenInputFile(const std::string& Command, const std::string& File, int& Fd, bool& Own);

// Text trimmed of ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string TrimAsciiSpace(const std::string& Text);

// True when Text is a URL the commands take as typed (CheckTypedUrl): an http or https URL,
// "http://" understood in front of a text without a scheme.
bool IsCheckableUrl(const std::string& Text);
// True when the first tab-separated field of Line is such a URL (what follows a tab says
// where it should lead).
bool IsCheckableLine(const std::string& Line);

}  // namespace hopcheck
