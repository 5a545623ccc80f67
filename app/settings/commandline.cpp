// SPDX-License-Identifier: MIT
// The twin's command line for a run's settings.
#include "app/settings/commandline.h"
#include "util/textutil.h"

#include <cstdio>
#include <cstring>

namespace hopcheck {

namespace {
// Milliseconds as the twin's SECONDS: "2", "0.25".
std::string Seconds(int64_t Milliseconds) {
    char text[32];
    // The fraction is padded to three digits, so 50 ms gives "0.050" and, once its last zero is
    // gone, "0.05".
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(Milliseconds / 1000),
                  static_cast<long long>(Milliseconds % 1000));
    std::string seconds = text;
    while (seconds.back() == '0') seconds.pop_back();
    // 10000 ms is "10.000", stripped to "10." and then "10"; the point stops the loop before it,
    // so the zeros of whole seconds survive.
    if (seconds.back() == '.') seconds.pop_back();
    return seconds;
}
// The -H text that gives Edit back: "Name:" removes, "Name;" sends the empty value, any other
// line goes as it is sent.
std::string HeaderOptionText(const THeaderEdit& Edit) {
    if (Edit.Remove) return Edit.Name + ":";
    const std::string line = Edit.Line.empty() ? Edit.Name + ": " + Edit.Value : Edit.Line;
    // The search starts behind the name and its colon. A value of nothing but blanks must become
    // "Name;", because "Name:" would read back as a removal.
    return Edit.Value.empty() && line.find_first_not_of(" \t", Edit.Name.size() + 1) == std::string::npos ? Edit.Name + ";"
                                                                                                        : line;
}
}  // namespace

std::vector<std::string> TwinCommandWords(const TRunSettings& Settings, const std::string& Command,
                                          const std::string& Url) {
    std::vector<std::string> words = {"hopcheck-cli"};
    if (Settings.Insecure) words.push_back("-k");
    if (Settings.CaFile) words.insert(words.end(), {"--cacert", *Settings.CaFile});
    if (Settings.ConnectTimeoutMs > 0) words.insert(words.end(), {"--connect-timeout", Seconds(Settings.ConnectTimeoutMs)});
    if (Settings.MaxFileSize > 0) words.insert(words.end(), {"--max-filesize", std::to_string(Settings.MaxFileSize)});
    if (Settings.Request.UserAgent) words.insert(words.end(), {"-A", *Settings.Request.UserAgent});
    for (const THeaderEdit& edit : Settings.Request.Headers)
        words.insert(words.end(), {"-H", HeaderOptionText(edit)});
    if (Settings.Request.Protocol == "1.1") words.push_back("--http1.1");
    // The unqualified MaxRedirects is the constant the setting is compared with, not the field; an
    // equal value needs no option.
    if (Settings.MaxRedirects != MaxRedirects) words.insert(words.end(), {"--max-redirs", std::to_string(Settings.MaxRedirects)});
    if (Settings.AllRedirects) words.push_back("--all-redirects");
    words.push_back(Command);
    words.push_back(Url);
    return words;
}

std::string ShellQuoted(const std::string& Word) {
    // An empty word must be quoted as '' or the shell would drop it and shift the words after it.
    bool plain = !Word.empty();
    // strchr also finds the string's closing NUL, so a NUL byte has to be ruled out before the
    // call.
    for (const char c : Word)
        if (!(IsAsciiAlnum(c) || (c != '\0' && std::strchr("%+,-./:=@_", c) != nullptr)))
            plain = false;
    if (plain) return Word;
    std::string quoted = "'";
    for (const char c : Word) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is
        // written and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string TwinCommandLine(const TRunSettings& Settings, const std::string& Command, const std::string& Url) {
    std::string line;
    for (const std::string& word : TwinCommandWords(Settings, Command, Url)) {
        if (!line.empty()) line += ' ';
        line += ShellQuoted(word);
    }
    return line;
}

}  // namespace hopcheck
