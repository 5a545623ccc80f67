// SPDX-License-Identifier: MIT
// The twin's options in one table: their names, values, commands and help lines. The option
// parser is declared from it and the option part of --help is written from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/twin/twin_command_line.h"

namespace hopcheck {

// Which commands an option is for.
enum class TOptionCommands {
    Every,      // headers1, headers2, html and check (summary takes most of them and does nothing)
    FetchOnly,  // headers1, headers2 and html; check and summary refuse it
    CheckOnly,  // check; the others refuse it
};

struct TTwinOption {
    // The names as the parser takes them, short first: "-k,--insecure", "--cacert".
    const char* Names;
    // The value's name in the help text ("FILE", "text|json"); "" for a flag.
    const char* Value;
    TOptionCommands Commands;
    // The help text's description, one entry per line.
    std::vector<std::string> Help;
    // Where the parser puts what was given: exactly one of them is set.
    bool TTwinCommandLine::*Flag = nullptr;
    std::optional<std::string> TTwinCommandLine::*Text = nullptr;  // given again: the last one
    std::string TTwinCommandLine::*Word = nullptr;                  // given again: the last one
    std::vector<std::string> TTwinCommandLine::*Lines = nullptr;    // one line per use, all kept
};

// Every option of the twin, in the order --help lists them.
const std::vector<TTwinOption>& TwinOptions();

// The names of Option one by one: {"-k", "--insecure"}.
std::vector<std::string> OptionNames(const TTwinOption& Option);
// The values Option's value names as "a|b" ({"text", "json"}); none for any other value.
std::vector<std::string> OptionValueChoices(const TTwinOption& Option);

}  // namespace hopcheck
