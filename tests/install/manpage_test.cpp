// SPDX-License-Identifier: MIT
// The manual page as built: groff finds nothing to warn about, and it has the sections a
// reader looks for, with the build's version in its title line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/install/install_support.h"
#include "tests/install/usage_sources.h"

namespace hopcheck {
namespace {

using test::ReadWholeFile;
using test::RunIn;
using test::ShellQuoted;
using test::TCommandRun;

// The built pages: the twin's, and the window's when the window is built.
std::vector<std::string> BuiltPages() {
    std::vector<std::string> pages = {HOPCHECK_MAN_PAGE};
    if (HOPCHECK_HAVE_WINDOW) pages.push_back(HOPCHECK_WINDOW_MAN_PAGE);
    return pages;
}

TEST(ManualPage, GroffFindsNothingToWarnAbout) {
    for (const std::string& page : BuiltPages()) {
        SCOPED_TRACE(page);
        const TCommandRun run = RunIn("/", "groff -ww -z -man " + ShellQuoted(page));
        ASSERT_NE(run.status, 127) << "groff is missing (scripts/deps.sh test)";
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out + run.err, "");
        // As man renders it, with groff's warnings on: none either.
        const TCommandRun man = RunIn("/", "MANWIDTH=80 MANROFFOPT=-ww man -l " + ShellQuoted(page) + " >/dev/null");
        EXPECT_EQ(man.status, 0);
        EXPECT_EQ(man.err, "");
    }
}

TEST(ManualPage, SectionsAndVersion) {
    const std::string page = ReadWholeFile(HOPCHECK_MAN_PAGE);
    const std::vector<std::string> sections = test::ManSections(page);
    const std::vector<std::string> wanted = {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                                             "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"};
    // In this order (others may stand between them).
    auto at = sections.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, sections.end(), w);
        EXPECT_NE(at, sections.end()) << w;
        if (at == sections.end()) break;
    }
    const std::string title = ".TH HOPCHECK-CLI 1 ";
    const size_t th = page.find("\n" + title);
    ASSERT_NE(th, std::string::npos);
    const std::string line = page.substr(th + 1, page.find('\n', th + 1) - th - 1);
    EXPECT_NE(line.find("\"hopcheck " HOPCHECK_VERSION_EXPECTED "\""), std::string::npos) << line;
}

TEST(UsageSources, ManLinesHelpLinesAndOptionTokens) {
    struct Case {
        const char* source;
        const char* text;
    } cases[] = {
        {".BR \\-k \", \" \\-\\-insecure", "-k, --insecure"},
        {".BI \\-\\-cacert \" file\"", "--cacert file"},
        {".B \\-\\-version", "--version"},
        {".SH \"EXIT STATUS\"", "EXIT STATUS"},
        {"plain \\fB\\-\\-bold\\fR and \\(lqquoted\\(rq", "plain --bold and  quoted "},
        {".\\\" a comment", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(test::ManLineText(c.source), c.text) << c.source;
    // Help lines as the twin writes them, and as CLI11 would.
    const test::TUsage help = test::UsageFromHelp(
        "usage: hopcheck-cli [-k|--insecure] [--format text|json] one|two URL\n"
        "Options (anywhere; \"--\" ends them):\n"
        "  -k, --insecure       do not check\n"
        "  --format text|json   the report as text or json\n"
        "  -A,--user-agent TEXT send TEXT\n"
        "  -h, --help           print this text, see --insecure\n");
    EXPECT_EQ(help.options, (std::set<std::string>{"-k", "--insecure", "--format", "-A", "--user-agent", "-h", "--help"}));
    EXPECT_EQ(help.valueOptions, (std::set<std::string>{"--format", "-A", "--user-agent"}));
    EXPECT_EQ(help.valueChoices.at("--format"), (std::set<std::string>{"text", "json"}));
    EXPECT_EQ(help.commands, (std::set<std::string>{"one", "two"}));
    EXPECT_EQ(test::OptionTokens("use -k, [--cacert FILE] or --http1.1. Not x-y, not --, not -"),
              (std::set<std::string>{"-k", "--cacert", "--http1.1"}));
}

}  // namespace
}  // namespace hopcheck
