// SPDX-License-Identifier: MIT
// Running installed programs and packaging tools from the tests: a temporary directory that
// removes itself, and a shell command run in a chosen directory with its output collected.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hopcheck::test {

struct TCommandRun {
    int status = -1;  // the exit status; -1 when the command did not end by itself
    std::string out;
    std::string err;
};

inline std::string ReadWholeFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

inline std::string ShellQuoted(const std::string& Arg) {
    std::string q = "'";
    for (char c : Arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A fresh directory under /tmp, removed with everything in it on destruction.
class TTempDir {
public:
    TTempDir() {
        char dir[] = "/tmp/hopcheck-install-XXXXXX";
        if (::mkdtemp(dir) != nullptr) path_ = dir;
    }
    ~TTempDir() {
        if (!path_.empty()) (void)std::system(("rm -rf " + ShellQuoted(path_)).c_str());
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return path_; }
    bool Made() const { return !path_.empty(); }

private:
    std::string path_;
};

// Runs Command with /bin/sh in Directory (at most TimeoutSeconds), stdin from /dev/null.
inline TCommandRun RunIn(const std::string& Directory, const std::string& Command, int TimeoutSeconds = 60) {
    TTempDir scratch;
    TCommandRun run;
    if (!scratch.Made()) return run;
    const std::string out = scratch.Path() + "/out", err = scratch.Path() + "/err";
    const std::string line = "cd " + ShellQuoted(Directory) + " && timeout " + std::to_string(TimeoutSeconds) +
                             " sh -c " + ShellQuoted(Command) + " >" + out + " 2>" + err + " </dev/null";
    const int raw = std::system(line.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadWholeFile(out);
    run.err = ReadWholeFile(err);
    return run;
}

inline std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace hopcheck::test
