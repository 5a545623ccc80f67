// SPDX-License-Identifier: MIT
// Reading the twin's command line: the words sorted by the option table, then the option
// parser declared from the table reading the options in one form it never has to guess at.
#include "app/twin/twin_command_line.h"

#include <CLI/CLI.hpp>

#include "app/twin/twin_options.h"

namespace hopcheck {

namespace {

void DeclareOption(CLI::App& App, const TTwinOption& Option, TTwinCommandLine& Line) {
    if (Option.Flag) {
        App.add_flag(Option.Names, Line.*Option.Flag);
    } else if (Option.Text) {
        App.add_option(Option.Names, Line.*Option.Text);
    } else if (Option.Word) {
        App.add_option(Option.Names, Line.*Option.Word);
    } else if (Option.Lines) {
        App.add_option(Option.Names, Line.*Option.Lines)
            ->allow_extra_args(false)  // one line per use
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
}

// The table's option with the name Name ("-k", "--insecure"), or none.
const TTwinOption* OptionNamed(const std::string& Name) {
    for (const TTwinOption& option : TwinOptions())
        for (const std::string& name : OptionNames(option))
            if (name == Name) return &option;
    return nullptr;
}

std::string LongName(const TTwinOption& Option) { return OptionNames(Option).back(); }

// The command line sorted: the options in the form the parser reads, the other words, and
// what cannot be read.
struct TSortedWords {
    std::vector<std::string> Options;    // "--name" for a flag, "--name=VALUE" or "--name" ""
    std::vector<std::string> Positional;
    std::vector<std::string> Unknown;
    std::string Protocol = "1.0";
    std::string Error;
};

class TWordSorter {
public:
    TWordSorter(int argc, char** argv) : argc_(argc), argv_(argv) {}

    TSortedWords Sort() {
        bool ended = false;
        for (next_ = 1; next_ < argc_ && out_.Error.empty();) {
            const std::string word = argv_[next_++];
            if (ended || word.size() < 2 || word[0] != '-') {
                out_.Positional.push_back(word);
            } else if (word == "--") {
                ended = true;
            } else if (word[1] == '-') {
                LongOption(word);
            } else {
                ShortOptions(word);
            }
        }
        return out_;
    }

private:
    // "--name", "--name=VALUE".
    void LongOption(const std::string& Word) {
        const size_t equals = Word.find('=');
        const std::string name = Word.substr(0, equals);
        const TTwinOption* option = OptionNamed(name);
        if (!option) {
            out_.Unknown.push_back(name);
        } else if (!*option->Value) {
            if (equals != std::string::npos) {
                out_.Error = "option " + name + " takes no value";
                return;
            }
            Flag(*option);
        } else if (equals != std::string::npos) {
            Valued(*option, Word.substr(equals + 1));
        } else {
            ValueFromNextWord(*option);
        }
    }

    // "-k", "-kv", "-A VALUE", "-AVALUE", "-kA VALUE".
    void ShortOptions(const std::string& Word) {
        for (size_t at = 1; at < Word.size(); ++at) {
            const std::string name = std::string("-") + Word[at];
            const TTwinOption* option = OptionNamed(name);
            if (!option) {
                // One unknown letter spoils the word: it is named as typed when it is alone.
                out_.Unknown.push_back(Word.size() == 2 ? Word : name);
                return;
            }
            if (!*option->Value) {
                Flag(*option);
                continue;
            }
            const std::string rest = Word.substr(at + 1);
            if (rest.empty()) {
                ValueFromNextWord(*option);
            } else {
                Valued(*option, rest);
            }
            return;
        }
    }

    void Flag(const TTwinOption& Option) {
        const std::string name = LongName(Option);
        if (name == "--http1.0") out_.Protocol = "1.0";
        if (name == "--http1.1") out_.Protocol = "1.1";
        if (name == "--http2" || name == "--http2-prior-knowledge") out_.Protocol = "2";
        out_.Options.push_back(name);
    }

    void ValueFromNextWord(const TTwinOption& Option) {
        if (next_ < argc_) {
            Valued(Option, argv_[next_++]);
        } else {
            out_.Options.push_back(LongName(Option));  // the parser names what is missing
        }
    }

    // A value the parser takes as it stands: after "=" when it is not empty (so that one
    // beginning with "-" is no option to it), else as a word of its own.
    void Valued(const TTwinOption& Option, const std::string& Value) {
        if (Value.empty()) {
            out_.Options.push_back(LongName(Option));
            out_.Options.push_back(Value);
        } else {
            out_.Options.push_back(LongName(Option) + "=" + Value);
        }
    }

    int argc_;
    char** argv_;
    int next_ = 1;
    TSortedWords out_;
};

}  // namespace

bool ParseTwinCommandLine(int argc, char** argv, TTwinCommandLine& Line, std::string& Error) {
    TSortedWords words = TWordSorter(argc, argv).Sort();
    if (!words.Error.empty()) {
        Error = words.Error;
        return false;
    }
    CLI::App app("hopcheck-cli");
    app.set_help_flag();
    // An option given again replaces its earlier value; only -H adds up.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const TTwinOption& option : TwinOptions()) DeclareOption(app, option, Line);
    // The parser reads the options last first.
    std::vector<std::string> options(words.Options.rbegin(), words.Options.rend());
    try {
        app.parse(options);
    } catch (const CLI::ParseError& e) {
        Error = e.what();
        return false;
    }
    Line.Protocol = words.Protocol;
    Line.Unknown = std::move(words.Unknown);
    std::vector<std::string>& positional = words.Positional;
    if (!positional.empty()) Line.Command = positional[0];
    if (positional.size() > 1) Line.Url = positional[1];
    if (positional.size() > 2) Line.Extras.assign(positional.begin() + 2, positional.end());
    return true;
}

}  // namespace hopcheck
