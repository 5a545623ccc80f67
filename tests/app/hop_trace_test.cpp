// SPDX-License-Identifier: MIT
// The trace of a hop: control bytes from a server escaped for the terminal, and no password
// in the lines of a hop or of a loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/hops/hoprecord.h"
#include "app/hops/hoptrace.h"

namespace hopcheck {
namespace {

TEST(HopTrace, ControlBytesAreEscaped) {
    struct TCase {
        std::string in;
        std::string out;
    };
    const TCase escapes[] = {
        {"X: a\x1b]0;owned\x07", "X: a\\x1b]0;owned\\x07"},
        {"tab\tstays", "tab\tstays"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},   // UTF-8 passes
        {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},  // a C1 control in UTF-8 form does not
        {"latin\xe9", "latin\\xe9"},
        {"cr\rlf\n", "cr\\x0dlf\\x0a"},
    };
    for (const TCase& c : escapes) EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.in;
}

TEST(HopTrace, TheLinesOfAHopAndOfALoopShowNoPassword) {
    THopRecord hop;
    hop.Url = "http://user:secret@h/a";
    hop.Redirect.Location = "http://user:secret@h/b";
    hop.Redirect.Target = "http://user:secret@h/b";
    TRedirectLoop loop;
    loop.From = 1;
    loop.To = 0;
    loop.Urls = {hop.Url, "http://user:secret@h/b"};
    std::vector<std::string> lines = HopTraceLines(hop, 0);
    lines.push_back(LoopTraceLine(loop));
    for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
}  // namespace hopcheck
