// SPDX-License-Identifier: MIT
// The --version report: the build's number, and the TLS library as found at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/core/version.h"
#include "platform/tlsapi.h"

namespace hopcheck {
namespace {

TEST(VersionReport, NamesTheProgramTheNumberAndTheTlsLibrary) {
    EXPECT_STREQ(HopcheckVersion, HOPCHECK_VERSION_EXPECTED);
    UnloadTlsLibrary();
    const std::string report = VersionReport("prog");
    const std::string first = std::string("prog ") + HOPCHECK_VERSION_EXPECTED + "\nTLS library: OpenSSL 3";
    EXPECT_EQ(report.rfind(first, 0), 0u) << report;
    EXPECT_EQ(report.back(), '\n');
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << "two lines";
    EXPECT_FALSE(TlsLibraryLoaded()) << "loaded only for the question";

    // Loaded before: stays loaded.
    ASSERT_TRUE(LoadTlsLibrary());
    EXPECT_EQ(VersionReport("prog").rfind(first, 0), 0u);
    EXPECT_TRUE(TlsLibraryLoaded());
    UnloadTlsLibrary();
}

TEST(VersionReport, SaysNotFoundWithoutTheTlsLibrary) {
    UnloadTlsLibrary();
    const std::string saved[3] = {TlsLibraryName, TlsLibraryAltName, CryptoLibraryName};
    TlsLibraryName = TlsLibraryAltName = CryptoLibraryName = "/nonexistent/hopcheck-absent.so";
    EXPECT_EQ(VersionReport("hopcheck-cli"), std::string("hopcheck-cli ") + HOPCHECK_VERSION_EXPECTED +
                                                 "\nTLS library: not found\n");
    EXPECT_FALSE(TlsLibraryLoaded());
    TlsLibraryName = saved[0];
    TlsLibraryAltName = saved[1];
    CryptoLibraryName = saved[2];
}

}  // namespace
}  // namespace hopcheck
