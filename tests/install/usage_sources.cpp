// SPDX-License-Identifier: MIT
// Option and command lists from the help text and the manual page source.
#include "tests/install/usage_sources.h"

#include <cctype>
#include <sstream>

#include "app/twin/twin_options.h"

namespace hopcheck::test {
namespace {

// Turns help text, man(7) source and the twin's option table into usage records of one shape.
// UsageFromHelp and UsageFromManPage walk their input line by line, pick out option specs and hand
// them to AddOptionSpec, which collects the names with OptionTokens, decides whether a value
// follows and splits listed choices with Alternatives. Man lines go through ManLineText first, so
// escapes are resolved before tokens are looked for. UsageFromOptionTable fills its record
// straight from the table. Nothing is kept between calls, but within one call line order matters:
// usage blocks, sections and .TP tags govern the lines after them.
bool IsOptionChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '.' || C == '_'; }

// A hyphen starts an option only after one of these characters or at the start of the text, which
// keeps the hyphen inside "user-agent" from yielding "-agent".
bool OpensToken(char C) {
    return std::isspace(static_cast<unsigned char>(C)) || C == '[' || C == '(' || C == '{' || C == '|' || C == ',' ||
           C == '"' || C == '\'' || C == '=' || C == '`';
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Trimmed(const std::string& Text) {
    const size_t from = Text.find_first_not_of(" \t");
    if (from == std::string::npos) return std::string();
    // The second argument is a length: for "  ab " from is 2 and the last kept index is 3, so 3 +
    // 1 - 2 = 2 characters remain.
    return Text.substr(from, Text.find_last_not_of(" \t") + 1 - from);
}

// The words of Spec after its options: a value ("TEXT", "FILE", "<n>") when there is one.
bool SpecTakesValue(const std::string& Spec) {
    std::istringstream in(Spec);
    bool sawOption = false;
    for (std::string word; in >> word;) {
        while (!word.empty() && word.back() == ',') word.pop_back();
        if (word.empty()) continue;
        if (word[0] == '-') {
            sawOption = true;
        } else if (sawOption) {
            // Only a word behind an option counts, so "--format text|json" takes a value while "-k
            // --insecure" runs out of words and does not.
            return true;
        }
    }
    return false;
}

// The alternatives of Word when it is "a|b|c" of lower-case words and digits; else none.
std::vector<std::string> Alternatives(const std::string& Word) {
    std::vector<std::string> parts;
    std::string part;
    // The extra "|" flushes the last part through the same branch as the others: "text|json" is
    // read as "text|json|" and gives two parts.
    for (char c : Word + "|") {
        if (c != '|') {
            part += c;
            continue;
        }
        // One bad part rejects the whole word. An empty part ("a||b"), a placeholder such as
        // "TEXT" and an option such as "-x" all fail on this test.
        if (part.empty() || !std::islower(static_cast<unsigned char>(part[0]))) return {};
        for (char p : part)
            if (!std::islower(static_cast<unsigned char>(p)) && !std::isdigit(static_cast<unsigned char>(p)) && p != '-')
                return {};
        parts.push_back(part);
        part.clear();
    }
    return parts.size() >= 2 ? parts : std::vector<std::string>();
}

// The options of an option spec ("-k, --insecure", "--format text|json"): whether a value
// follows them, and its choices when it lists them.
void AddOptionSpec(const std::string& Spec, TUsage& Usage) {
    // CLI11 writes "-k,--insecure": the comma separates as a space would.
    std::string spaced = Spec;
    for (char& c : spaced)
        if (c == ',') c = ' ';
    const std::set<std::string> here = OptionTokens(spaced);
    Usage.options.insert(here.begin(), here.end());
    // Flags stop here; their names are already in options and must not reach valueOptions.
    if (!SpecTakesValue(spaced)) return;
    Usage.valueOptions.insert(here.begin(), here.end());
    std::istringstream in(spaced);
    for (std::string word; in >> word;) {
        const std::vector<std::string> choices = Alternatives(word);
        if (choices.empty()) continue;
        // Choices are stored under each spelling in the spec, so a short and a long name both lead
        // to the same set.
        for (const std::string& o : here) Usage.valueChoices[o].insert(choices.begin(), choices.end());
    }
}

// The arguments of a macro line, quotes honoured.
std::vector<std::string> MacroArguments(const std::string& Rest) {
    std::vector<std::string> args;
    std::string arg;
    // any records that quotes were seen, so that an empty argument written as "" is still pushed
    // although arg has no characters.
    bool quoted = false, any = false;
    for (size_t i = 0; i < Rest.size(); ++i) {
        const char c = Rest[i];
        if (c == '"') {
            // Inside quotes a doubled quote stands for one literal quote and does not close the
            // argument; the extra ++i skips its second half.
            if (quoted && i + 1 < Rest.size() && Rest[i + 1] == '"') {
                arg += '"';
                ++i;
            } else {
                quoted = !quoted;
                any = true;
            }
        } else if (c == ' ' && !quoted) {
            if (any || !arg.empty()) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            arg += c;
        }
    }
    if (any || !arg.empty()) args.push_back(arg);
    return args;
}

std::string Unescaped(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\\' || i + 1 >= Text.size()) {
            out += Text[i];
            continue;
        }
        const char e = Text[++i];
        // Turning \- into a plain hyphen is what lets OptionTokens find "--help" in source written
        // as \-\-help.
        if (e == '-' || e == '\\' || e == '.' || e == ' ') {
            out += e == ' ' ? ' ' : e;
        } else if (e == 'e') {
            out += '\\';
        } else if (e == 'f' && i + 1 < Text.size()) {  // font: \fB, \f(CW, \f[CR]
            // i stands on the 'f' here. Each branch leaves it on the last character of the font
            // name, and the loop's ++i then moves to the text behind it.
            if (Text[i + 1] == '(') i += 3;
            else if (Text[i + 1] == '[') i = Text.find(']', i);
            else ++i;
            // An unclosed bracket drops the rest of the line. Without the break, ++i would wrap
            // npos to 0 and the scan would start again endlessly.
            if (i == std::string::npos) break;
        } else if (e == '(' && i + 2 < Text.size()) {  // a named glyph: \(lq
            // A glyph becomes a space, not nothing, so an option right after an opening quote
            // glyph still has a character before it that opens a token.
            out += ' ';
            i += 2;
        } else if (e == '[') {  // \[lq]
            out += ' ';
            i = Text.find(']', i);
            if (i == std::string::npos) break;
        } else if (e == '"') {  // comment to the end of the line
            break;
        }
        // \& \c \% and the rest vanish.
    }
    return out;
}

}  // namespace

std::set<std::string> OptionTokens(const std::string& Text) {
    std::set<std::string> tokens;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '-' || (i > 0 && !OpensToken(Text[i - 1]))) continue;
        size_t at = i + 1;
        if (at < Text.size() && Text[at] == '-') ++at;
        // A lone "-", a "--" and a dash rule such as "---" name no option and are passed over.
        if (at >= Text.size() || !std::isalnum(static_cast<unsigned char>(Text[at]))) continue;
        size_t end = at;
        while (end < Text.size() && IsOptionChar(Text[end])) ++end;
        std::string token = Text.substr(i, end - i);
        while (token.back() == '.' || token.back() == '-') token.pop_back();
        tokens.insert(token);
        // Skipping the delimiter at end loses nothing: it cannot be a hyphen, and the next round
        // still sees it as Text[i - 1].
        i = end;
    }
    return tokens;
}

TUsage UsageFromHelp(const std::string& Help) {
    TUsage usage;
    usage.mentioned = OptionTokens(Help);
    bool inUsage = false;
    for (const std::string& line : Lines(Help)) {
        const std::string text = Trimmed(line);
        std::string lower = text.substr(0, 6);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The usage lines: the first begins with "usage:", the ones under it with the name.
        inUsage = lower == "usage:" || (inUsage && !line.empty() && line[0] == ' ' && text.rfind("hopcheck-cli", 0) == 0);
        if (inUsage) {
            // A word right after an option is its value, not a command; a lone word right
            // after "[options]" is a command of its own.
            std::istringstream in(text);
            std::string previous;
            for (std::string word; in >> word; previous = word) {
                // An option whose bracket is still open claims the next word: in "[--format
                // text|json]" the choices are not taken for commands, while after "[-k]" the next
                // word is looked at.
                const bool afterOption = (previous.rfind("-", 0) == 0 || previous.rfind("[-", 0) == 0) && previous.back() != ']';
                if (afterOption) continue;
                std::vector<std::string> commands = Alternatives(word);
                // Doubling the word lets a lone one pass the two-part minimum under the same
                // character rules: "serve" becomes "serve|serve" and is accepted, "URL" is not.
                if (commands.empty() && previous == "[options]" && Alternatives(word + "|" + word).size() == 2)
                    commands.push_back(word);
                usage.commands.insert(commands.begin(), commands.end());
            }
            continue;
        }
        if (text.size() < 2 || text[0] != '-') continue;
        // Two spaces end the spec, so the description is cut off; when there are none, find gives
        // npos and the whole line is the spec.
        AddOptionSpec(text.substr(0, text.find("  ")), usage);
    }
    return usage;
}

TUsage UsageFromOptionTable() {
    TUsage usage;
    for (const TTwinOption& option : TwinOptions()) {
        const std::vector<std::string> names = OptionNames(option);
        const std::vector<std::string> choices = OptionValueChoices(option);
        for (const std::string& name : names) {
            usage.options.insert(name);
            if (*option.Value) usage.valueOptions.insert(name);
            if (!choices.empty()) usage.valueChoices[name].insert(choices.begin(), choices.end());
        }
    }
    return usage;
}

std::string ManLineText(const std::string& Line) {
    if (Line.empty() || (Line[0] != '.' && Line[0] != '\'')) return Unescaped(Line);
    if (Line.rfind(".\\\"", 0) == 0) return std::string();
    const size_t space = Line.find(' ');
    const std::string macro = Line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    if (space == std::string::npos) return std::string();
    const std::vector<std::string> args = MacroArguments(Line.substr(space + 1));
    // Two-letter font macros alternate without a space between their arguments.
    const bool alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                             std::string("BIR").find(macro[1]) != std::string::npos;
    // With alternating fonts, .BR \-k ", " \-\-insecure joins to "-k, --insecure"; a one-letter
    // macro such as .B gets a space between arguments.
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) joined += (i > 0 && !alternating ? " " : "") + args[i];
    return Unescaped(joined);
}

std::vector<std::string> ManSections(const std::string& Source) {
    std::vector<std::string> sections;
    for (const std::string& line : Lines(Source))
        if (line.rfind(".SH ", 0) == 0) sections.push_back(ManLineText(line));
    return sections;
}

TUsage UsageFromManPage(const std::string& Source) {
    TUsage usage;
    std::string section, text;
    bool tagNext = false;
    for (const std::string& line : Lines(Source)) {
        const std::string shown = ManLineText(line);
        // The newline keeps the last word of one line from running into the first of the next when
        // the whole text is searched for tokens.
        text += shown + "\n";
        if (line.rfind(".SH ", 0) == 0) {
            section = shown;
            continue;
        }
        if (line.rfind(".TP", 0) == 0) {
            tagNext = true;
            continue;
        }
        if (!tagNext) continue;
        // Only the first line after .TP is the tag; the lines below it are description and count
        // towards mentioned alone.
        tagNext = false;
        if (section == "OPTIONS") {
            AddOptionSpec(shown, usage);
        } else if (section == "COMMANDS") {
            usage.commands.insert(Trimmed(shown));
        }
    }
    usage.mentioned = OptionTokens(text);
    return usage;
}

}  // namespace hopcheck::test
