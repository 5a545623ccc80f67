// SPDX-License-Identifier: MIT
// The twin's option table and the steps made from it: the table's rows, the help lines it
// writes, the command line the parser reads from it, the commands each option is for, and
// the seconds of -m and --connect-timeout.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/twin/twin_command_line.h"
#include "app/twin/twin_help.h"
#include "app/twin/twin_options.h"
#include "app/twin/twin_settings.h"
#include "tests/app/cli_run.h"

namespace hopcheck {
namespace {

// Checks that one option table serves the help text, the parser and the limits on commands alike.
// OptionNamed looks a row up by any of its names, and Parse builds an argv and runs the parser on
// it; from there the tests go from the table's own consistency to the help layout, to where each
// word lands in TTwinCommandLine, and to whole runs with misplaced options. The number texts are
// tested directly on ParseSeconds and ParseByteSize. Three tests loop over TwinOptions() itself,
// so a new row is checked without new test code.
const TTwinOption& OptionNamed(const std::string& Name) {
    for (const TTwinOption& option : TwinOptions())
        for (const std::string& name : OptionNames(option))
            if (name == Name) return option;
    // Marks the test as failed but does not leave the function, so a row still has to be returned.
    // The first one stands in, and later checks on it may fail as well.
    ADD_FAILURE() << "no option " << Name;
    return TwinOptions().front();
}

// Takes Words by value because the parser gets writable pointers into these strings, and the
// caller's words must stay as they are.
bool Parse(std::vector<std::string> Words, TTwinCommandLine& Line, std::string& Error) {
    // The program's name takes the place of argv[0]. It has to go in before the pointers are
    // collected, since an insertion moves the strings and would leave earlier pointers dangling.
    Words.insert(Words.begin(), "hopcheck-cli");
    std::vector<char*> argv;
    for (std::string& word : Words) argv.push_back(word.data());
    return ParseTwinCommandLine(static_cast<int>(argv.size()), argv.data(), Line, Error);
}

TEST(TwinOptions, EveryRowNamesItsOptionsAndOnePlaceForThem) {
    std::set<std::string> seen;
    for (const TTwinOption& option : TwinOptions()) {
        SCOPED_TRACE(option.Names);
        // Each comparison counts as 0 or 1, so the sum is the number of places the row writes to.
        // A row with both Flag and Text would give 2, a row with none 0.
        const int places = (option.Flag != nullptr) + (option.Text != nullptr) + (option.Word != nullptr) + (option.Lines != nullptr);
        EXPECT_EQ(places, 1);
        EXPECT_EQ(*option.Value == '\0', option.Flag != nullptr) << "a value exactly when it is no flag";
        EXPECT_FALSE(option.Help.empty());
        const std::vector<std::string> names = OptionNames(option);
        // Stops here on an empty list, because back() below needs at least one name.
        ASSERT_FALSE(names.empty());
        // Short first, then the long one; no name twice in the table.
        EXPECT_EQ(names.back().rfind("--", 0), 0u);
        for (const std::string& name : names) {
            EXPECT_EQ(name[0], '-');
            // The set lives across all rows, so a name is caught when two different options use
            // it, not just when one row repeats it.
            EXPECT_TRUE(seen.insert(name).second) << name << " twice";
        }
    }
    // The choices come from a value written with bars, as in text|json|html; a value without bars
    // gives an empty list.
    EXPECT_EQ(OptionValueChoices(OptionNamed("--format")), (std::vector<std::string>{"text", "json", "html"}));
    EXPECT_TRUE(OptionValueChoices(OptionNamed("--cacert")).empty());
}

TEST(TwinOptions, HelpLinesPutTheDescriptionInItsColumn) {
    // The description starts after 25 characters, and at least one space must part it from the
    // names. "  -m, --max-time SECONDS" is 24 characters long and just fits; "  --format
    // text|json|html" is 25 and does not, so its description moves to the next line.
    const struct {
        const char* option;
        const char* lines;
    } cases[] = {
        // Names that leave room: the description beside them, from column 25.
        {"-k", "  -k, --insecure         do not check the https server's certificate\n"},
        {"-m", "  -m, --max-time SECONDS give up the whole command after SECONDS (a decimal\n"
               "                         number: 1.5, 2e1; 0: no limit; check: each URL)\n"},
        // Names that do not: the description on the next line.
        {"--connect-timeout", "  --connect-timeout SECONDS\n"
                              "                         give up each connection (TCP, a proxy's handshake, TLS)\n"
                              "                         after SECONDS (a decimal number: 1.5, 2e1; 0: no limit)\n"},
        {"--format", "  --format text|json|html\n"
                     "                         the report as text (default) or as one JSON document\n"
                     "                         (check: one per line; html: one page)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(OptionHelpLines(OptionNamed(c.option)), c.lines) << c.option;
    // Every option's lines are in the help text, in the table's order.
    const std::string help = TwinHelpText();
    size_t at = 0;
    for (const TTwinOption& option : TwinOptions()) {
        // Searches from behind the start of the last find, so lines that are present but out of
        // the table's order are not found.
        const size_t found = help.find(OptionHelpLines(option), at);
        // Has to end the test on a miss: npos + 1 wraps to 0, and the options after it would be
        // searched from the top again.
        ASSERT_NE(found, std::string::npos) << option.Names;
        at = found + 1;
    }
}

TEST(TwinCommandLine, WordsGoWhereTheTableSays) {
    TTwinCommandLine line;
    std::string error;
    ASSERT_TRUE(Parse({"-k", "--format", "json", "-A", "one", "-A", "two", "-H", "A: 1", "-H", "B:", "--http1.1",
                       "--http1.0", "-j", "4", "check", "list.txt"},
                      line, error))
        << error;
    EXPECT_TRUE(line.Insecure);
    EXPECT_FALSE(line.Verbose);
    EXPECT_EQ(line.Format, "json");
    // The optional keeps "not given" apart from "given as empty"; value_or only supplies something
    // to compare if the option was lost.
    EXPECT_EQ(line.UserAgent.value_or(""), "two") << "given again, the last one counts";
    EXPECT_EQ(line.Headers, (std::vector<std::string>{"A: 1", "B:"})) << "every -H kept";
    EXPECT_EQ(line.Protocol, "1.0") << "the last of --http1.0 and --http1.1";
    // The parser keeps the value as text. Whether it is a usable number is not settled at this
    // step.
    EXPECT_EQ(line.Jobs.value_or(""), "4");
    EXPECT_FALSE(line.CaFile.has_value());
    EXPECT_EQ(line.Command, "check");
    EXPECT_EQ(line.Url, "list.txt");
    EXPECT_TRUE(line.Extras.empty());

    const struct {
        std::vector<std::string> words;
        // "1.0" is also what remains when neither protocol option is given, as the first row
        // shows.
        std::string protocol;
        std::string command, url;
        // Extras takes the words left over after command and URL. Unknown takes option names that
        // the table lacks, without any "=" part: "--bogus=1" is listed as "--bogus", and "-k9"
        // sets -k and lists "-9".
        std::vector<std::string> extras, unknown;
    } cases[] = {
        {{"headers1", "http://127.0.0.1/"}, "1.0", "headers1", "http://127.0.0.1/", {}, {}},
        {{"--http1.1", "headers1", "http://127.0.0.1/"}, "1.1", "headers1", "http://127.0.0.1/", {}, {}},
        // "--" ends the options wherever it stands: after it every word is a word.
        {{"--http1.1", "headers1", "--", "--http1.0"}, "1.1", "headers1", "--http1.0", {}, {}},
        {{"--", "headers1", "-k", "--"}, "1.0", "headers1", "-k", {"--"}, {}},
        {{"-k", "--", "-h", "x"}, "1.0", "-h", "x", {}, {}},
        // "-" is a word (check's standard input).
        {{"check", "-"}, "1.0", "check", "-", {}, {}},
        // An unknown option is named as typed, wherever it stands, and takes no value.
        {{"--bogus", "headers1", "http://127.0.0.1/"}, "1.0", "headers1", "http://127.0.0.1/", {}, {"--bogus"}},
        {{"-9", "headers1", "http://127.0.0.1/"}, "1.0", "headers1", "http://127.0.0.1/", {}, {"-9"}},
        {{"headers1", "-7", "http://127.0.0.1/"}, "1.0", "headers1", "http://127.0.0.1/", {}, {"-7"}},
        {{"--bogus=1", "-k9", "headers1", "u"}, "1.0", "headers1", "u", {}, {"--bogus", "-9"}},
        {{"headers1", "http://127.0.0.1/", "extra"}, "1.0", "headers1", "http://127.0.0.1/", {"extra"}, {}},
    };
    for (const auto& c : cases) {
        // A new object for each row, so lists and flags from the row before cannot leak in.
        TTwinCommandLine parsed;
        std::string joined;
        for (const std::string& w : c.words) joined += w + " ";
        SCOPED_TRACE(joined);
        // Surplus words and unknown options do not make the parse fail. Whoever calls it has to
        // look at Extras and Unknown to refuse them.
        ASSERT_TRUE(Parse(c.words, parsed, error)) << error;
        EXPECT_EQ(parsed.Protocol, c.protocol);
        EXPECT_EQ(parsed.Command, c.command);
        EXPECT_EQ(parsed.Url, c.url);
        EXPECT_EQ(parsed.Extras, c.extras);
        EXPECT_EQ(parsed.Unknown, c.unknown);
    }
    // These do fail: a value that is missing, or one given to a flag. In "-kx" the flag -k is
    // taken first, then -x finds no word behind it, and the message uses the long name --proxy
    // although the short one was typed.
    const struct {
        std::vector<std::string> words;
        const char* error;
    } unreadable[] = {
        {{"--cacert"}, "--cacert: 1 required TEXT missing"},
        {{"headers1", "u", "-kx"}, "--proxy: 1 required TEXT missing"},
        {{"--insecure=1", "headers1", "u"}, "option --insecure takes no value"},
    };
    for (const auto& c : unreadable) {
        TTwinCommandLine missing;
        EXPECT_FALSE(Parse(c.words, missing, error)) << c.words.front();
        EXPECT_EQ(error, c.error);
    }
}

TEST(TwinCommandLine, AValueIsTheWordTheOptionSaysItIs) {
    // A value option takes the next word as it stands, even one that looks like an option or
    // is empty; after "=" the rest of the word, the empty rest too; a short option's value
    // may follow it in the same word, behind flags run together.
    const struct {
        std::vector<std::string> words;
        // nullopt means the option was not given, "" that it was given with an empty value.
        std::optional<std::string> proxy, agent;
        bool insecure, verbose;
    } cases[] = {
        {{"--proxy=", "-v", "headers1", "u"}, "", std::nullopt, false, true},
        {{"--user-agent=", "html", "u"}, std::nullopt, "", false, false},
        {{"--proxy", "-v", "headers1", "u"}, "-v", std::nullopt, false, false},
        {{"-x", "", "-A", "--", "headers1", "u"}, "", "--", false, false},
        {{"--user-agent=a=b", "headers1", "u"}, std::nullopt, "a=b", false, false},
        {{"-kvx127.0.0.1:3128", "headers1", "u"}, "127.0.0.1:3128", std::nullopt, true, true},
        {{"-kA", "-x", "headers1", "u"}, std::nullopt, "-x", true, false},
        {{"-Aone", "--user-agent", "two", "headers1", "u"}, std::nullopt, "two", false, false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& w : c.words) joined += w + " ";
        SCOPED_TRACE(joined);
        TTwinCommandLine line;
        std::string error;
        ASSERT_TRUE(Parse(c.words, line, error)) << error;
        EXPECT_EQ(line.Proxy, c.proxy);
        EXPECT_EQ(line.UserAgent, c.agent);
        EXPECT_EQ(line.Insecure, c.insecure);
        EXPECT_EQ(line.Verbose, c.verbose);
        // Each row ends with its command and "u", so the command is the last word but one. An
        // option that takes one word too many or too few shifts this.
        EXPECT_EQ(line.Command, c.words[c.words.size() - 2]);
        EXPECT_EQ(line.Url, "u");
        EXPECT_TRUE(line.Unknown.empty());
    }
    // Every -H is kept as typed, in order, whichever form gave it.
    TTwinCommandLine line;
    std::string error;
    // "B:" and "X;" come out as typed: what they mean as header edits is not read by this parser.
    ASSERT_TRUE(Parse({"-HA: 1", "--header=B:", "-H", "-C: 3", "--header", "X;", "headers1", "u"}, line, error)) << error;
    EXPECT_EQ(line.Headers, (std::vector<std::string>{"A: 1", "B:", "-C: 3", "X;"}));
}

TEST(TwinCommandLine, AnOptionForOtherCommandsIsRefused) {
    // Each option the table keeps to some commands, given to another: a bad argument.
    for (const TTwinOption& option : TwinOptions()) {
        // An option for every command has no wrong command to be tried with.
        if (option.Commands == TOptionCommands::Every) continue;
        for (const std::string& name : OptionNames(option)) {
            SCOPED_TRACE(name);
            std::vector<std::string> args = {name};
            // Gives a value option its value, so that the refusal comes from the command and not
            // from a missing word.
            if (*option.Value) args.push_back("2");
            // Picks a command from the other side: an option for check alone is given to headers1,
            // and the rest are given to check.
            if (option.Commands == TOptionCommands::CheckOnly) {
                args.insert(args.end(), {"headers1", "http://127.0.0.1:9/"});
            } else {
                args.insert(args.end(), {"check", "/nonexistent"});
            }
            // Runs the whole command and not just Parse, because the exit status and both outputs
            // are part of what is checked.
            const test::TRun run = test::RunCli(args);
            EXPECT_EQ(run.status, 64);
            // Nothing may reach standard output: the refusal comes before the command writes any
            // result.
            EXPECT_EQ(run.out, "");
            // The message has to name check in both directions, since that is the command the
            // limit is about.
            EXPECT_NE(run.err.find("check"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("; try -h\n"), std::string::npos) << run.err;
        }
    }
}

TEST(TwinSettings, SecondsAreDecimalNumbersWithAFractionOrAnExponent) {
    // Anything below a millisecond is cut off, not rounded: "15e-4" is 1.5 ms and gives 1, and
    // "0.0009" gives 0. The largest value taken is 2147483 seconds, so one millisecond more is
    // refused, and so is "1e7". A huge exponent does not decide by itself: "0e99999999" is still
    // 0, and "1e-9999" shrinks to 0.
    const struct {
        const char* text;
        bool taken;
        int64_t ms;
    } cases[] = {
        {"0", true, 0},          {"1.5", true, 1500},   {".25", true, 250},      {"3.", true, 3000},
        {"0.0009", true, 0},     {"2147483", true, 2147483000}, {"2147483.001", false, 0},
        {"", false, 0},          {".", false, 0},       {"1.2.3", false, 0},     {"-1", false, 0},
        {"12345678", false, 0},  {"007", true, 7000},   {"+2", true, 2000},      {"++2", false, 0},
        // Exponents, as a number may be written anywhere else.
        {"1e0", true, 1000},     {"1e3", true, 1000000}, {"2.5E-1", true, 250},  {"1e+2", true, 100000},
        {"15e-4", true, 1},      {"1e-9999", true, 0},  {"0e99999999", true, 0}, {"1e7", false, 0},
        {"2.147483e6", true, 2147483000}, {"1e99999999", false, 0},
        {"1e", false, 0},        {"e3", false, 0},      {".e1", false, 0},       {"1e+", false, 0},
        {"1e1.5", false, 0},     {"1 ", false, 0},      {"inf", false, 0},       {"nan", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1, which no accepted text can give, so the check below shows that a refused
        // text leaves the variable as it was.
        int64_t ms = -1;
        EXPECT_EQ(ParseSeconds(c.text, ms), c.taken) << c.text;
        EXPECT_EQ(ms, c.taken ? c.ms : -1) << c.text;
    }
}

TEST(TwinSettings, ByteSizesTakeTheBinarySuffixes) {
    // The suffixes multiply by powers of 1024, in either case, and must be the last character. The
    // limit is what int64_t holds: 8589934591G is 2^63 - 2^30 and fits, while 8589934592G is
    // exactly 2^63 and is refused, as is the same number written in plain digits. The overflow
    // therefore has to be noticed both while reading digits and when applying the suffix.
    const struct {
        const char* text;
        bool taken;
        int64_t bytes;
    } cases[] = {
        {"0", true, 0},          {"100", true, 100},    {"1k", true, 1024},      {"1K", true, 1024},
        {"10M", true, 10485760}, {"10m", true, 10485760}, {"2G", true, 2147483648}, {"2g", true, 2147483648},
        {"8589934591G", true, 8589934591LL << 30}, {"8589934592G", false, 0},
        {"9000000000000000000", true, 9000000000000000000LL}, {"9223372036854775808", false, 0},
        {"", false, 0},          {"k", false, 0},       {"1kb", false, 0},       {"1T", false, 0},
        {"-1", false, 0},        {"1.5M", false, 0},    {" 1", false, 0},        {"1 k", false, 0},
    };
    for (const auto& c : cases) {
        // As with the seconds, -1 must survive a refusal, so a caller's earlier value is not lost
        // to a bad text.
        int64_t bytes = -1;
        EXPECT_EQ(ParseByteSize(c.text, bytes), c.taken) << c.text;
        EXPECT_EQ(bytes, c.taken ? c.bytes : -1) << c.text;
    }
}

}  // namespace
}  // namespace hopcheck
