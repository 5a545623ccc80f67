// SPDX-License-Identifier: MIT
// The twin's command line as it was typed: every option's text and the words that are no
// option, before any of it is checked.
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
    bool Silent = false;
    bool ShowError = false;
    bool Location = false;
    bool Head = false;
    bool Fail = false;
    bool Ipv4 = false;
    bool Ipv6 = false;
    bool RetryConnRefused = false;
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
    std::optional<std::string> PerHost;
    std::optional<std::string> MaxRedirectsExpected;
    std::optional<std::string> Output;
    std::optional<std::string> Retry;
    std::optional<std::string> RetryDelay;
    std::optional<std::string> RetryMaxTime;
    std::optional<std::string> WriteOut;
    std::optional<std::string> User;
    std::optional<std::string> Cookie;
    std::optional<std::string> Referer;
    std::string Format = "text";
    std::vector<std::string> Headers;  // every -H, in order
    std::vector<std::string> Resolve;    // every --resolve, in order
    std::vector<std::string> ConnectTo;  // every --connect-to, in order
    // The protocol the last of --http1.0 / --http1.1 / --http2 / --http2-prior-knowledge
    // before "--" asks for ("2" for the last two); "1.0" without them.
    std::string Protocol = "1.0";
    std::string Command;
    std::string Url;                        // check: the list's file; summary: the results' file
    std::vector<std::string> Extras;        // the words after the URL
    std::vector<std::string> Unknown;       // options the table does not know: "-4", "--bogus"
};

// Reads argv into Line. Before a "--", a word that begins with "-" (other than "-" itself) is
// an option: "--name VALUE" or "--name=VALUE" (an empty VALUE after "=" is the empty value),
// "-n VALUE", "-nVALUE", and flags run together ("-kv"); a value option takes the next word
// whatever it looks like. Every other word, and every word after the "--", is the command,
// the URL or one of Extras. False with Error set when the words cannot be read (an option
// without its value, a value given to a flag); unknown options go to Line.Unknown, to be
// refused later.
bool ParseTwinCommandLine(int argc, char** argv, TTwinCommandLine& Line, std::string& Error);

}  // namespace hopcheck
