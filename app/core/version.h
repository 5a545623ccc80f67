// SPDX-License-Identifier: MIT
// The programs' version number, set once by the build, and the --version report.
#pragma once

#include <string>

namespace hopcheck {

// The version number of hopcheck and hopcheck-cli, e.g. "1.0.0".
extern const char* const HopcheckVersion;

// The --version report: "Program VERSION", then "TLS library: " with the version text of the
// TLS library found at run time, or "not found"; each line ends with LF. Loads the library
// for the question and releases it again unless it was loaded before.
std::string VersionReport(const std::string& Program);

}  // namespace hopcheck
