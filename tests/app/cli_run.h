// SPDX-License-Identifier: MIT
// Running the built command-line twin from a test: its standard output, standard error and
// exit status, with a bounded run time.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hopcheck::test {

struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Quoted(const std::string& Arg) {
    std::string q = "'";
    for (char c : Arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs hopcheck-cli with Args for at most Seconds, Input (when given) as its standard input
// (else /dev/null) and the NAME=value settings of Environment added, and collects what it
// wrote and its exit status.
inline TRun RunCliWith(const std::vector<std::string>& Args, const std::vector<std::string>& Environment,
                       const std::string* Input, int Seconds) {
    char dir[] = "/tmp/hopcheck-cli-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return {};
    const std::string base = dir;
    if (Input) std::ofstream(base + "/in", std::ios::binary) << *Input;
    std::string command = "timeout " + std::to_string(Seconds) + " env";
    for (const std::string& setting : Environment)
        command += " " + Quoted(setting);
    command += " " + Quoted(HOPCHECK_CLI_PATH);
    for (const std::string& arg : Args)
        command += " " + Quoted(arg);
    command += " >" + base + "/out 2>" + base + "/err <" + (Input ? base + "/in" : std::string("/dev/null"));
    TRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(base + "/out");
    run.err = ReadFile(base + "/err");
    if (std::system(("rm -rf " + base).c_str()) != 0)
        ADD_FAILURE() << "cannot remove " << base;
    return run;
}

// Runs hopcheck-cli with Args (at most 30 s) and collects what it wrote and its exit status.
// Environment: NAME=value settings added to the run's environment.
inline TRun RunCli(const std::vector<std::string>& Args, const std::vector<std::string>& Environment = {}) {
    return RunCliWith(Args, Environment, nullptr, 30);
}

// The output with every Date header value replaced by "*": the one line that changes per run.
inline std::string MaskDates(std::string Text) {
    for (size_t at = Text.find("\nDate: "); at != std::string::npos; at = Text.find("\nDate: ", at + 1)) {
        const size_t end = Text.find('\n', at + 1);
        Text.replace(at + 7, end - at - 7, "*");
    }
    return Text;
}

}  // namespace hopcheck::test
