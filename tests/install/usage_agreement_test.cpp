// SPDX-License-Identifier: MIT
// The help text, the manual page and the bash completion tell the same story as the twin's
// option table: the same options, the same options taking a value, the same commands. The
// lists are read out of each (the completion by running it in bash), so an option added to
// one place only fails.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/install/install_support.h"
#include "tests/install/usage_sources.h"

namespace hopcheck {
namespace {

using test::ReadWholeFile;
using test::RunIn;
using test::ShellQuoted;
using test::SplitLines;
using test::TCommandRun;
using test::TTempDir;
using test::TUsage;

const std::string kManSource = std::string(HOPCHECK_SOURCE_DIR) + "/app/share/hopcheck-cli.1";
const std::string kCompletion = std::string(HOPCHECK_SOURCE_DIR) + "/app/share/hopcheck-cli.bash";

std::string Joined(const std::set<std::string>& Words) {
    std::string out;
    for (const std::string& w : Words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::set<std::string> LongOnly(const std::set<std::string>& Options) {
    std::set<std::string> out;
    for (const std::string& o : Options)
        if (o.rfind("--", 0) == 0) out.insert(o);
    return out;
}

TUsage HelpUsage() {
    const TCommandRun help = RunIn("/", ShellQuoted(HOPCHECK_CLI_PATH) + " --help");
    EXPECT_EQ(help.status, 0);
    return test::UsageFromHelp(help.out);
}

// One completion request: the words bash hands the function (the last is the one being
// completed) and the line they came from, with the cursor at its end.
struct TTyped {
    std::vector<std::string> words;
    std::string line;
};

// Runs the installed-style completion in a bash of its own, in an empty folder, once per
// request, and answers each reply as a set.
std::vector<std::set<std::string>> CompleteTyped(const std::vector<TTyped>& Cases) {
    std::string script = "source " + ShellQuoted(kCompletion) +
                         "\nfn=$(complete -p hopcheck-cli | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
                         "[ -n \"$fn\" ] || { echo 'no completion function for hopcheck-cli' >&2; exit 3; }\n"
                         "reply() { COMP_LINE=$1; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=();\n"
                         "  COMP_POINT=${#COMP_LINE}; \"$fn\" hopcheck-cli \"${COMP_WORDS[COMP_CWORD]}\" "
                         "\"${COMP_WORDS[COMP_CWORD-1]}\"; echo \"${COMPREPLY[*]}\"; }\n";
    for (const TTyped& typed : Cases) {
        script += "reply " + ShellQuoted(typed.line);
        for (const std::string& w : typed.words) script += " " + ShellQuoted(w);
        script += "\n";
    }
    // An empty folder of its own: file names offered for a value come from the working folder,
    // and one named like a command there would read as a command offered.
    TTempDir dir;
    EXPECT_TRUE(dir.Made());
    const TCommandRun run = RunIn(dir.Path(), "bash --norc --noprofile -c " + ShellQuoted(script));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::set<std::string>> replies;
    for (const std::string& line : SplitLines(run.out)) {
        std::set<std::string> words;
        std::string word;
        for (char c : line + " ") {
            if (c == ' ') {
                if (!word.empty()) words.insert(word);
                word.clear();
            } else {
                word += c;
            }
        }
        replies.push_back(words);
    }
    replies.resize(Cases.size());
    return replies;
}

// The words as given, on a line that joins them with spaces.
std::vector<std::set<std::string>> Complete(const std::vector<std::vector<std::string>>& Cases) {
    std::vector<TTyped> typed;
    for (const auto& words : Cases) {
        std::string line;
        for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
        typed.push_back({words, line});
    }
    return CompleteTyped(typed);
}

// Line cut into words as bash cuts it for a completion: at spaces, and with every run of the
// word-break characters ":" and "=" a word of its own (so "-x 127.0.0.1:3128" arrives as
// "-x", "127.0.0.1", ":", "3128"); a line that ends in a space ends with an empty word.
TTyped TypedLine(const std::string& Line) {
    TTyped typed{{}, Line};
    std::string word;
    bool breaks = false;  // word is a run of break characters
    const auto end = [&] {
        if (!word.empty()) typed.words.push_back(word);
        word.clear();
    };
    for (const char c : Line) {
        if (c == ' ') {
            end();
            continue;
        }
        const bool isBreak = c == ':' || c == '=';
        if (isBreak != breaks) end();
        breaks = isBreak;
        word += c;
    }
    end();
    if (!Line.empty() && Line.back() == ' ') typed.words.push_back("");
    return typed;
}

TEST(UsageAgreement, HelpListsOptionsAndCommands) {
    // The parse itself: what today's help certainly holds.
    const TUsage help = HelpUsage();
    for (const char* o : {"--help", "-h", "--version", "--insecure", "-k", "--cacert"}) EXPECT_EQ(help.options.count(o), 1u) << o;
    EXPECT_EQ(help.valueOptions.count("--cacert"), 1u);
    EXPECT_EQ(help.valueOptions.count("--insecure"), 0u);
    for (const char* c : {"headers1", "headers2", "html"}) EXPECT_EQ(help.commands.count(c), 1u) << c;
    // Every option the help text mentions anywhere is one it lists.
    for (const std::string& o : help.mentioned) EXPECT_EQ(help.options.count(o), 1u) << o << " is mentioned but not listed";
}

// What the manual page and the completion are held to: the help text and the option table.
// The table lists no commands; the help text's are taken for both.
struct TListed {
    const char* name;
    TUsage usage;
};

std::vector<TListed> ListedSources() {
    const TUsage help = HelpUsage();
    TUsage table = test::UsageFromOptionTable();
    table.commands = help.commands;
    return {{"--help", help}, {"the option table", table}};
}

TEST(UsageAgreement, HelpListsWhatTheTableLists) {
    const TUsage help = HelpUsage();
    const TUsage table = test::UsageFromOptionTable();
    EXPECT_EQ(Joined(help.options), Joined(table.options));
    EXPECT_EQ(Joined(help.valueOptions), Joined(table.valueOptions));
    ASSERT_EQ(help.valueChoices.size(), table.valueChoices.size());
    for (const auto& [option, choices] : table.valueChoices)
        EXPECT_EQ(Joined(help.valueChoices.count(option) ? help.valueChoices.at(option) : std::set<std::string>()), Joined(choices)) << option;
    // The table's parse itself: what today's table certainly holds.
    EXPECT_EQ(table.valueOptions.count("--cacert"), 1u);
    EXPECT_EQ(table.valueOptions.count("-k"), 0u);
    EXPECT_EQ(Joined(table.valueChoices.at("--format")), "html json text");
}

TEST(UsageAgreement, ManualPageListsWhatHelpAndTheTableList) {
    const TUsage man = test::UsageFromManPage(ReadWholeFile(kManSource));
    for (const TListed& listed : ListedSources()) {
        SCOPED_TRACE(listed.name);
        const TUsage& usage = listed.usage;
        EXPECT_EQ(Joined(man.options), Joined(usage.options));
        EXPECT_EQ(Joined(man.valueOptions), Joined(usage.valueOptions));
        for (const auto& [option, choices] : usage.valueChoices)
            EXPECT_EQ(Joined(man.valueChoices.count(option) ? man.valueChoices.at(option) : std::set<std::string>()), Joined(choices)) << option;
        EXPECT_EQ(Joined(man.commands), Joined(usage.commands));
        for (const std::string& o : man.mentioned)
            EXPECT_EQ(usage.options.count(o), 1u) << o << " is in the manual page but not in " << listed.name;
    }
}

TEST(UsageAgreement, CompletionOffersWhatHelpAndTheTableList) {
    const std::vector<TListed> sources = ListedSources();
    // Every option either source lists is tried, so one the other lacks shows up too.
    std::set<std::string> tried;
    for (const TListed& listed : sources) tried.insert(listed.usage.options.begin(), listed.usage.options.end());
    const std::set<std::string>& commandSet = sources.front().usage.commands;
    std::vector<std::vector<std::string>> cases = {
        {"hopcheck-cli", ""},
        {"hopcheck-cli", "-"},
        {"hopcheck-cli", "--"},
    };
    const std::vector<std::string> options(tried.begin(), tried.end());
    for (const std::string& o : options) cases.push_back({"hopcheck-cli", o, ""});
    const std::vector<std::string> commands(commandSet.begin(), commandSet.end());
    for (const std::string& c : commands) cases.push_back({"hopcheck-cli", c, ""});
    const auto replies = Complete(cases);

    for (const TListed& listed : sources) {
        SCOPED_TRACE(listed.name);
        const TUsage& usage = listed.usage;
        EXPECT_EQ(Joined(replies[0]), Joined(usage.commands)) << "the commands";
        EXPECT_EQ(Joined(replies[1]), Joined(usage.options)) << "every option";
        EXPECT_EQ(Joined(replies[2]), Joined(LongOnly(usage.options))) << "the long options";
        for (size_t i = 0; i < options.size(); ++i) {
            SCOPED_TRACE(options[i]);
            const std::set<std::string>& reply = replies[3 + i];
            if (usage.valueChoices.count(options[i])) {
                // Listed values are offered, and only they.
                EXPECT_EQ(Joined(reply), Joined(usage.valueChoices.at(options[i])));
            } else if (usage.valueOptions.count(options[i])) {
                // The next word is the option's value, never a command.
                for (const std::string& c : commands) EXPECT_EQ(reply.count(c), 0u) << "offered as a value: " << c;
            } else {
                EXPECT_EQ(Joined(reply), Joined(usage.commands));
            }
        }
    }
    // After the command comes the URL: nothing to offer; after check its list and after
    // summary its results, a file name.
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::set<std::string>& reply = replies[3 + options.size() + i];
        if (commands[i] == "check" || commands[i] == "summary") {
            for (const std::string& c : commands) EXPECT_EQ(reply.count(c), 0u) << "offered after check: " << c;
        } else {
            EXPECT_TRUE(reply.empty()) << commands[i];
        }
    }
}

TEST(UsageAgreement, CompletionOffersFilesForTheCaFileAndSkipsValues) {
    TTempDir dir;
    ASSERT_TRUE(dir.Made());
    ASSERT_EQ(RunIn(dir.Path(), "touch ca-one.pem ca-two.pem other.txt").status, 0);
    const std::string stem = dir.Path() + "/ca-";
    const auto replies = Complete({
        {"hopcheck-cli", "--cacert", stem},
        {"hopcheck-cli", "--cacert", "headers1", "h"},  // a file named like a command is the value
        {"hopcheck-cli", "-k", "--cacert", "x.pem", "--insecure", "head"},
        {"hopcheck-cli", "--", "-"},  // after "--" no option is offered
        {"hopcheck-cli", "--", "--cacert", "h"},  // nor taken for one: "--cacert" is the command
    });
    EXPECT_EQ(Joined(replies[0]), stem + "one.pem " + stem + "two.pem");
    EXPECT_EQ(Joined(replies[1]), "headers1 headers2 html");
    EXPECT_EQ(Joined(replies[2]), "headers1 headers2");
    EXPECT_EQ(Joined(replies[3]), "");
    EXPECT_EQ(Joined(replies[4]), "");
}

TEST(UsageAgreement, CompletionReadsWordsThatBashCutAtColonsAndEquals) {
    // What bash hands over for these lines, as a real bash does.
    EXPECT_EQ(TypedLine("hopcheck-cli -x 127.0.0.1:3128 he").words,
              (std::vector<std::string>{"hopcheck-cli", "-x", "127.0.0.1", ":", "3128", "he"}));
    EXPECT_EQ(TypedLine("hopcheck-cli --format=").words, (std::vector<std::string>{"hopcheck-cli", "--format", "="}));
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        // A proxy with a port is one value: the command comes after it.
        {"hopcheck-cli -x 127.0.0.1:3128 he", "headers1 headers2"},
        {"hopcheck-cli -x http://u:p@127.0.0.1:3128 -H X:1 ", "check headers1 headers2 html summary"},
        // "--name=": the option's values, offered as the part after "=".
        {"hopcheck-cli --format=", "html json text"},
        {"hopcheck-cli --format=j", "json"},
        {"hopcheck-cli -x socks5h:", "//"},
        // A value given after "=" takes no next word.
        {"hopcheck-cli --noproxy=a,b -k h", "headers1 headers2 html"},
        {"hopcheck-cli --format= ", "check headers1 headers2 html summary"},
        // After the URL (with its colons) nothing is offered.
        {"hopcheck-cli -H X:1 html http://127.0.0.1:8080/ ", ""},
        {"hopcheck-cli --for", "--format"},
    };
    std::vector<TTyped> typed;
    for (const auto& c : cases) typed.push_back(TypedLine(c.line));
    const auto replies = CompleteTyped(typed);
    for (size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(Joined(replies[i]), cases[i].reply) << cases[i].line;
}

}  // namespace
}  // namespace hopcheck
