// SPDX-License-Identifier: MIT
// Reading what check wrote, for the tests that run it: lines, tab-separated columns, and the
// output with the one column that changes per run masked.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace hopcheck::test {

inline std::vector<std::string> Columns(const std::string& Line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(Line);
    while (std::getline(in, cell, '\t'))
        out.push_back(cell);
    if (!Line.empty() && Line.back() == '\t')
        out.push_back("");
    return out;
}

inline std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(Text);
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The output with the milliseconds column of every result line (nine or ten columns)
// replaced by "*": the one column that changes per run.
inline std::string MaskMilliseconds(const std::string& Text) {
    std::string out;
    for (const std::string& line : Lines(Text)) {
        std::vector<std::string> c = Columns(line);
        if (c.size() == 9 || c.size() == 10)
            c[6] = "*";
        for (size_t i = 0; i < c.size(); ++i)
            out += (i ? "\t" : "") + c[i];
        out += "\n";
    }
    return out;
}

}  // namespace hopcheck::test
