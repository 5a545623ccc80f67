// SPDX-License-Identifier: MIT
// The twin's -w: a format whose %{name} variables are replaced by what the chain's hop
// records tell, written after the report.
#pragma once

#include <string>
#include <vector>

#include "app/hops/hoprecord.h"

namespace hopcheck {

// Every variable -w knows, in the order %{json} lists them.
std::vector<std::string> WriteOutVariables();

// Checks Format: false with Why set when it names a variable -w does not know.
bool CheckWriteOut(const std::string& Format, std::string& Why);

// Format with its variables replaced for the chain of Hops, which ended at FinalUrl, cut
// where it goes to standard output and to standard error (ToStderr: after %{stderr}, until
// a %{stdout}): the pieces in order, each with its stream.
struct TWriteOutPiece {
    bool ToStderr = false;
    std::string Text;
};
std::vector<TWriteOutPiece> ExpandWriteOut(const std::string& Format, const std::vector<THopRecord>& Hops,
                                           const std::string& FinalUrl);

}  // namespace hopcheck
