// SPDX-License-Identifier: MIT
// The version number handed in by the build, and the --version report.
#include "app/core/version.h"

#include "platform/tlsapi.h"

#ifndef HOPCHECK_VERSION
#error "HOPCHECK_VERSION is set by the build"
#endif

namespace hopcheck {

const char* const HopcheckVersion = HOPCHECK_VERSION;

std::string VersionReport(const std::string& Program) {
    const bool wasLoaded = TlsLibraryLoaded();
    std::string tls = OpenSslVersion();
    if (!wasLoaded) UnloadTlsLibrary();
    if (tls.empty()) tls = "not found";
    return Program + " " + HopcheckVersion + "\nTLS library: " + tls + "\n";
}

}  // namespace hopcheck
