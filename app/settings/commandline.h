// SPDX-License-Identifier: MIT
// The twin's command line for a run's settings: what to type to run the same command with
// the same settings from a shell.
#pragma once

#include <string>
#include <vector>

#include "app/settings/runsettings.h"

namespace hopcheck {

// The words of "hopcheck-cli [options] Command Url" that run Command ("headers1",
// "headers2", "html") on Url with Settings: TLS (-k, --cacert), the connection time-out, the
// body limit, the User-Agent, each header edit, the protocol and the redirect rules, each
// only where it differs from the twin's default. The proxies are not among them: the twin
// reads the same environment. The first word is "hopcheck-cli".
std::vector<std::string> TwinCommandWords(const TRunSettings& Settings, const std::string& Command,
                                          const std::string& Url);
// Word as a POSIX shell reads it back: as it stands when it holds only letters, digits and
// "%+,-./:=@_", else in single quotes (each "'" written '\'').
std::string ShellQuoted(const std::string& Word);
// TwinCommandWords quoted and joined by spaces.
std::string TwinCommandLine(const TRunSettings& Settings, const std::string& Command, const std::string& Url);

}  // namespace hopcheck
