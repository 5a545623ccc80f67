// The twin's command line as it was typed: every option's text and the two words after
// them, before any of it is checked.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hopcheck {

struct TTwinCommandLine {
    bool Help = false;
    bool Version = false;
    bool Insecure = false;
    bool Verbose = false;
    bool AllRedirects = false;
    bool Http10 = false;
    bool Http11 = false;
    bool Http2 = false;
    bool Http2PriorKnowledge = false;
    std::optional<std::string> CaFile;
    std::optional<std::string> UserAgent;
    std::optional<std::string> MaxRedirs;
    std::optional<std::string> MaxTime;
    std::optional<std::string> ConnectTimeout;
    std::optional<std::string> MaxFileSize;
    std::optional<std::string> Proxy;
    std::optional<std::string> ProxyUser;
    std::optional<std::string> NoProxy;
    std::optional<std::string> Jobs;
    std::string Format = "text";
    std::vector<std::string> Headers;  // every -H, in order
    // The protocol the last of --http1.0 / --http1.1 / --http2 / --http2-prior-knowledge
    // before "--" asks for ("2" for the last two); "1.0" without them.
    std::string Protocol = "1.0";
    std::string Command;
    std::string Url;                   // check: the list's file
    std::vector<std::string> Extras;   // words left over: an unknown option or a third word
};

// Reads argv into Line. False with Error set when the words cannot be read at all (an option
// without its value, say); what is left over goes to Line.Extras, to be refused later.
bool ParseTwinCommandLine(int argc, char** argv, TTwinCommandLine& Line, std::string& Error);

}  // namespace hopcheck
