// SPDX-License-Identifier: MIT
// The layer check script: every include of a higher layer (or of test code) from a layer's
// sources is named by file:line and fails the check; includes downwards, sideways within a
// layer and from tests pass.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hopcheck::test {
namespace {

namespace fs = std::filesystem;

// Runs the project's check scripts as child processes and judges them by exit status and printed
// text. RunCheck starts the layer check on a directory and returns both as a TCheckRun. The tests
// point it at the real project, which must pass, or at a TSourceTree, a temporary directory filled
// with small made-up sources whose offending lines are known beforehand. The licence test runs its
// own script through a pipe in the same way. A tree must be written before the check runs over it,
// and it lasts as long as its object.
struct TCheckRun {
    int Status = -1;
    std::string Output;
};

// Runs the check over Root, gathering both output streams.
TCheckRun RunCheck(const std::string& Root) {
    // The single quotes make each path one shell word even with spaces in it, and 2>&1 sends error
    // messages into the same pipe as the findings.
    const std::string command = std::string("'") + HOPCHECK_LAYER_CHECK + "' '" + Root + "' 2>&1";
    TCheckRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    // Status stays -1 when the shell cannot be started, which matches neither the 0 of a pass nor
    // the 1 the tests expect for an offence.
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
    // The pipe has been read to its end by now, so the child cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = ::pclose(pipe);
    // The exit code is only meaningful after a normal exit; a child ended by a signal is reported
    // as -1.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A scratch source tree, removed at the end of the test.
class TSourceTree {
public:
    TSourceTree() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/hopcheck-layers-XXXXXX";
        // On failure root_ stays empty. The constructor cannot report that itself, so tests assert
        // that Root() is not empty before they write.
        if (::mkdtemp(pattern) != nullptr) root_ = pattern;
    }
    ~TSourceTree() {
        std::error_code ignored;
        // An empty root_ means no directory was made. The overload with an error code keeps a
        // failed removal from throwing out of the destructor.
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    // A copy would hold the same path, and whichever object died first would delete the directory
    // under the other.
    TSourceTree(const TSourceTree&) = delete;
    TSourceTree& operator=(const TSourceTree&) = delete;

    void Write(const std::string& Path, const std::string& Text) {
        // Path has to be relative: joining an absolute path with / would replace root_ and write
        // outside the tree.
        const fs::path full = fs::path(root_) / Path;
        fs::create_directories(full.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a check can read it.
        std::ofstream(full, std::ios::binary) << Text;
    }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

TEST(LayerCheck, TheProjectKeepsItsLayers) {
    const TCheckRun run = RunCheck(HOPCHECK_SOURCE_ROOT);
    EXPECT_EQ(0, run.Status) << run.Output;
}

// The licence line stands at the top of every source file: the check over the project
// finds none without it, and names a file that lacks it.
TEST(LicenceLines, EverySourceFileCarriesTheSpdxLine) {
    const std::string script = std::string(HOPCHECK_SOURCE_ROOT) + "/scripts/spdx.sh";
    // The script runs from the project root; if cd fails, && skips it and the shell's non-zero
    // status fails the test.
    const std::string command = "cd '" + std::string(HOPCHECK_SOURCE_ROOT) + "' && '" + script + "' --check 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "files without the licence line:\n" << output;
    // Output must be empty even with exit status 0, so a script that prints a name but still
    // reports success is caught.
    EXPECT_EQ(output, "");
}

TEST(LayerCheck, AnIncludeOfAHigherLayerIsNamedByFileAndLine) {
    struct TCase {
        const char* Label;
        const char* File;
        const char* Text;
        const char* Named;  // the file:line the check must name; nullptr when it must pass
    };
    // Line numbers count blank lines too: in the first case the offending include follows
    // <cstring> and an empty line, hence ":3". Relative includes are resolved from the file's own
    // directory, so "../check/bulkcheck.h" in app/settings means app/check, yet the expected
    // message repeats the path as written.
    const TCase cases[] = {
        {"socket of http", "socket/a.cpp", "#include <cstring>\n\n#include \"http/httpclient.h\"\n",
         "socket/a.cpp:3: includes http/httpclient.h"},
        {"util of platform, in a header", "util/a.h", "#pragma once\n#include \"platform/sockapi.h\"\n",
         "util/a.h:2: includes platform/sockapi.h"},
        {"http of app", "http/a.cpp", "#include \"app/core/FetchWrap1.h\"\n",
         "http/a.cpp:1: includes app/core/FetchWrap1.h"},
        {"core of hops", "app/core/a.cpp", "#include \"app/hops/hoprecord.h\"\n",
         "app/core/a.cpp:1: includes app/hops/hoprecord.h (app/hops is above app/core)"},
        {"settings of check, relative path", "app/settings/a.h", "#include \"../check/bulkcheck.h\"\n",
         "app/settings/a.h:1: includes ../check/bulkcheck.h"},
        {"check of the twin", "app/check/a.cpp", "#include \"app/twin/options.h\"\n",
         "app/check/a.cpp:1: includes app/twin/options.h"},
        {"the window of the twin", "app/window/a.cpp", "#include \"app/twin/options.h\"\n",
         "app/window/a.cpp:1: includes app/twin/options.h (app/twin stands beside app/window)"},
        {"the twin of the window", "app/twin/a.cpp", "#include <app/window/Unit1.h>\n",
         "app/twin/a.cpp:1: includes app/window/Unit1.h"},
        {"a room of app/share", "app/hops/a.cpp", "#include \"app/share/x.h\"\n",
         "app/hops/a.cpp:1: includes app/share/x.h"},
        {"the twin of every room below", "app/twin/b.cpp",
         "#include \"app/check/a.h\"\n#include \"app/hops/a.h\"\n#include \"app/settings/a.h\"\n"
         "#include \"app/core/a.h\"\n#include \"http/a.h\"\n",
         nullptr},
        {"the window of hops, beside a file of its own", "app/window/b.cpp",
         "#include \"app/hops/a.h\"\n#include \"app/window/b.h\"\n", nullptr},
        {"platform of socket, relative path", "platform/a.cpp", "#include \"../socket/blocksocket.h\"\n",
         "platform/a.cpp:1: includes ../socket/blocksocket.h"},
        {"spaces after the hash", "socket/b.cpp", "  #  include \"http/x.h\"\n", "socket/b.cpp:1: includes http/x.h"},
        {"angle brackets", "platform/b.cpp", "#include <app/x.h>\n", "platform/b.cpp:1: includes app/x.h"},
        {"a deeper file", "app/share/deep/a.h", "#include \"tests/support/loopback_peer.h\"\n",
         "app/share/deep/a.h:1: includes tests/support/loopback_peer.h"},
        {"socket of test code", "socket/c.cpp", "#include \"tests/support/loopback_peer.h\"\n",
         "socket/c.cpp:1: includes tests/support/loopback_peer.h"},
        {"core of every layer below", "app/core/a.cpp",
         "#include \"http/a.h\"\n#include \"socket/a.h\"\n#include \"platform/a.h\"\n#include \"util/a.h\"\n", nullptr},
        {"a header beside the file", "socket/d.cpp", "#include \"inputbuffer.h\"\n", nullptr},
        {"system headers", "util/b.cpp", "#include <sys/socket.h>\n#include <string>\n", nullptr},
        {"a commented-out include", "util/c.cpp", "// #include \"app/x.h\"\n", nullptr},
        {"tests include anything", "tests/app/a_test.cpp", "#include \"app/a.h\"\n#include \"http/a.h\"\n", nullptr},
        {"fuzz and bench include anything", "fuzz/a.cpp", "#include \"app/a.h\"\n", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // Each case gets a new tree, so an offence from one case cannot show up in the result of
        // the next.
        TSourceTree tree;
        ASSERT_FALSE(tree.Root().empty());
        tree.Write(c.File, c.Text);
        // This gives the "header beside the file" case a real neighbour to find; in the other
        // trees it is an extra file with no includes.
        tree.Write("socket/inputbuffer.h", "#pragma once\n");
        const TCheckRun run = RunCheck(tree.Root());
        if (c.Named == nullptr) {
            EXPECT_EQ(0, run.Status) << run.Output;
        } else {
            // Exactly 1 is required, since -1 would mean the check did not run to a normal end.
            EXPECT_EQ(1, run.Status) << run.Output;
            EXPECT_NE(std::string::npos, run.Output.find(c.Named)) << run.Output;
        }
    }
}

TEST(LayerCheck, EveryOffenceIsNamedNotJustTheFirst) {
    TSourceTree tree;
    ASSERT_FALSE(tree.Root().empty());
    tree.Write("util/a.cpp", "#include \"socket/a.h\"\n");
    tree.Write("socket/a.cpp", "#include \"util/a.h\"\n#include \"app/a.h\"\n");
    const TCheckRun run = RunCheck(tree.Root());
    EXPECT_EQ(1, run.Status);
    EXPECT_NE(std::string::npos, run.Output.find("util/a.cpp:1: includes socket/a.h")) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("socket/a.cpp:2: includes app/a.h")) << run.Output;
    EXPECT_EQ(std::string::npos, run.Output.find("socket/a.cpp:1")) << run.Output;
}

}  // namespace
}  // namespace hopcheck::test
