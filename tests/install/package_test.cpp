// The Debian package: made by CPack from this build into a temporary directory (only where
// dpkg-deb is present), its control fields read back with dpkg-deb -f, its contents listed,
// and the packaged hopcheck-cli run after unpacking.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/install/install_support.h"

namespace hopcheck {
namespace {

using test::RunIn;
using test::ShellQuoted;
using test::SplitLines;
using test::TCommandRun;
using test::TTempDir;

const std::string kVersion = HOPCHECK_VERSION_EXPECTED;
constexpr bool kWindow = HOPCHECK_HAVE_WINDOW;

bool Have(const std::string& Program) { return RunIn("/", "command -v " + ShellQuoted(Program)).status == 0; }

// The package names of a Depends field: "a (>= 1), b | c" gives a, b, c.
std::set<std::string> PackageNames(const std::string& Field) {
    std::set<std::string> names;
    std::string name;
    bool inVersion = false;
    for (char c : Field + ",") {
        if (c == '(') inVersion = true;
        if (!inVersion && (c == ',' || c == '|' || c == ' ')) {
            if (!name.empty()) names.insert(name);
            name.clear();
        } else if (!inVersion) {
            name += c;
        }
        if (c == ')') inVersion = false;
    }
    return names;
}

TEST(DebianPackage, ControlFieldsContentsAndAWorkingProgram) {
    if (!Have("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not present";
    ASSERT_TRUE(Have("dpkg-shlibdeps")) << "dpkg-dev is missing (scripts/deps.sh test)";
    TTempDir out;
    ASSERT_TRUE(out.Made());
    const TCommandRun pack = RunIn(out.Path(), ShellQuoted(HOPCHECK_CPACK) + " -G DEB --config " +
                                                   ShellQuoted(std::string(HOPCHECK_BUILD_DIR) + "/CPackConfig.cmake") +
                                                   " -B " + ShellQuoted(out.Path()), 240);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    const TCommandRun arch = RunIn("/", "dpkg --print-architecture");
    ASSERT_EQ(arch.status, 0);
    const std::string deb = out.Path() + "/hopcheck_" + kVersion + "_" + SplitLines(arch.out).at(0) + ".deb";
    ASSERT_TRUE(test::FileExists(deb)) << pack.out;

    auto field = [&](const std::string& Name) {
        const TCommandRun f = RunIn("/", "dpkg-deb -f " + ShellQuoted(deb) + " " + Name);
        EXPECT_EQ(f.status, 0) << f.err;
        return f.out;
    };
    EXPECT_EQ(field("Package"), "hopcheck\n");
    EXPECT_EQ(field("Version"), kVersion + "\n");
    EXPECT_EQ(field("Architecture"), arch.out);
    EXPECT_NE(field("Maintainer"), "");
    EXPECT_EQ(field("Section"), "web\n");
    // The TLS library is loaded by name, so it is declared; the rest is found from the links.
    const std::set<std::string> depends = PackageNames(SplitLines(field("Depends")).at(0));
    for (const char* needed : {"libssl3", "libc6", "libstdc++6"}) EXPECT_EQ(depends.count(needed), 1u) << needed;
    if (kWindow) {
        EXPECT_EQ(depends.count("libqt6widgets6"), 1u);
    }
    EXPECT_EQ(field("Recommends"), "ca-certificates\n");
    // A one-line summary and a long description, lines indented by one space.
    const std::vector<std::string> description = SplitLines(field("Description"));
    ASSERT_GE(description.size(), 3u);
    EXPECT_NE(description[0].find("redirect"), std::string::npos);
    for (size_t i = 1; i < description.size(); ++i) {
        EXPECT_EQ(description[i].rfind(" ", 0), 0u) << description[i];
        EXPECT_LE(description[i].size(), 80u) << description[i];
    }

    const TCommandRun list = RunIn("/", "dpkg-deb -c " + ShellQuoted(deb));
    std::vector<std::string> expected = {"./usr/bin/hopcheck-cli", "./usr/share/man/man1/hopcheck-cli.1.gz",
                                         "./usr/share/bash-completion/completions/hopcheck-cli"};
    if (kWindow)
        expected.insert(expected.end(), {"./usr/bin/hopcheck", "./usr/share/man/man1/hopcheck.1.gz",
                                         "./usr/share/applications/hopcheck.desktop",
                                         "./usr/share/icons/hicolor/scalable/apps/hopcheck.svg",
                                         "./usr/share/icons/hicolor/48x48/apps/hopcheck.png"});
    for (const std::string& path : expected) EXPECT_NE(list.out.find(" " + path + "\n"), std::string::npos) << path;

    // Unpacked, the stripped program runs and the manual page carries the same version.
    const std::string root = out.Path() + "/root";
    ASSERT_EQ(RunIn("/", "dpkg-deb -x " + ShellQuoted(deb) + " " + ShellQuoted(root)).status, 0);
    const TCommandRun version = RunIn(out.Path(), ShellQuoted(root + "/usr/bin/hopcheck-cli") + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(SplitLines(version.out).at(0), "hopcheck-cli " + kVersion);
    const TCommandRun page = RunIn("/", "gzip -dc " + ShellQuoted(root + "/usr/share/man/man1/hopcheck-cli.1.gz"));
    EXPECT_EQ(page.status, 0);
    EXPECT_NE(page.out.find("\"hopcheck " + kVersion + "\""), std::string::npos);
    const TCommandRun debugInfo = RunIn("/", "readelf -S " + ShellQuoted(root + "/usr/bin/hopcheck-cli"));
    EXPECT_EQ(debugInfo.out.find(".debug_info"), std::string::npos) << "not stripped";
}

}  // namespace
}  // namespace hopcheck
