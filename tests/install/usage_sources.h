// SPDX-License-Identifier: MIT
// Reading the option and command lists out of the three places that show them to users:
// the --help text, the manual page source (man(7)) and, by running it in bash, the
// completion, and out of the twin's option table they all follow. Parsing is general: an
// option added to any of them shows up here.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace hopcheck::test {

// Every option token in Text: "-x" or "--long-name" (letters, digits, '.', '-'), standing
// at the start or after a space, bracket, '|', ',', quote or '='; a trailing '.' or ','
// of a sentence is not part of it.
std::set<std::string> OptionTokens(const std::string& Text);

// What one source says about the options and commands.
struct TUsage {
    std::set<std::string> options;       // short and long
    std::set<std::string> valueOptions;  // those followed by a value
    // The values an option takes when they are listed as "a|b" ("--format text|json").
    std::map<std::string, std::set<std::string>> valueChoices;
    std::set<std::string> commands;
    std::set<std::string> mentioned;     // every option token anywhere in the source
};

// The --help text: option lines start (after indentation) with '-'; their leading part up to
// two spaces names the options and, after them, the value ("-A, --user-agent TEXT").
// Commands are the alternatives of "a|b|c" in the usage lines ("usage: ... a|b|c URL").
TUsage UsageFromHelp(const std::string& Help);

// The twin's option table: its options, those taking a value and the values listed as
// "a|b"; no commands (the table holds options only) and nothing merely mentioned.
TUsage UsageFromOptionTable();

// One line of man(7) source as the reader sees it: macro arguments joined the way their
// fonts alternate, escapes resolved, comments dropped.
std::string ManLineText(const std::string& Line);
// The manual page: the tags of .TP items under OPTIONS and COMMANDS; an option tag with a
// word after its options takes a value.
TUsage UsageFromManPage(const std::string& Source);
// The sections' titles in order (.SH lines, as text).
std::vector<std::string> ManSections(const std::string& Source);

}  // namespace hopcheck::test
