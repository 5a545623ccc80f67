// SPDX-License-Identifier: MIT
// The JSON document of a chain: the command's report and a record per hop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/hops/hoprecord.h"

namespace hopcheck {

// Report as one JSON document (field by field as the README describes it), ending with LF;
// indented by Indent spaces per level, or on one line when Indent is negative.
std::string HopReportJson(const THopReport& Report, int Indent = 2);
// The document HopReportJson writes, in two pieces around the value of its "report" (which
// Report.Report does not give): Before ends with the field's name, After begins with what
// follows its value. A caller writes the array in between (TJsonLinesArray, same Indent).
void HopReportJsonAround(const THopReport& Report, int Indent, std::string& Before, std::string& After);

// Bytes as JSON text: valid UTF-8 stays as it is; anything else is read byte by byte as
// Latin-1 and written as UTF-8, so the document is always valid.
std::string JsonText(const std::string& Bytes);

// True when Bytes is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(const std::string& Bytes);

}  // namespace hopcheck
