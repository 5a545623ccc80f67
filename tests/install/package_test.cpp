// SPDX-License-Identifier: MIT
// The Debian packages, built once per test run by scripts/package.sh (the fixture
// "packages"): their control fields and files, lintian, the hardening of both programs, what
// installing the twin alone would pull in, the package's own autopkgtest run against the
// built twin, and the window's program without a display.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/install/install_support.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::FileExists;
using test::ReadWholeFile;
using test::RunIn;
using test::ShellQuoted;
using test::SplitLines;
using test::TCommandRun;
using test::TTempDir;

const std::string kVersion = HOPCHECK_VERSION_EXPECTED;
const std::string kDir = HOPCHECK_PACKAGE_DIR;
const std::string kSourceDir = HOPCHECK_SOURCE_DIR;

std::string Arch() { return SplitLines(RunIn("/", "dpkg --print-architecture").out).at(0); }
std::string Deb(const std::string& Package) { return kDir + "/" + Package + "_" + kVersion + "_" + Arch() + ".deb"; }

std::string Field(const std::string& Deb, const std::string& Name) {
    const TCommandRun f = RunIn("/", "dpkg-deb -f " + ShellQuoted(Deb) + " " + Name);
    EXPECT_EQ(f.status, 0) << f.err;
    return SplitLines(f.out).empty() ? std::string() : SplitLines(f.out).at(0);
}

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

// The paths a package holds, "./usr/bin/x" and so on, one per entry.
std::set<std::string> Contents(const std::string& Deb) {
    std::set<std::string> paths;
    for (const std::string& line : SplitLines(RunIn("/", "dpkg-deb -c " + ShellQuoted(Deb)).out))
        paths.insert(line.substr(line.rfind(' ') + 1));
    return paths;
}

bool HasQt(const std::set<std::string>& Names) {
    for (const std::string& name : Names)
        if (name.find("qt") != std::string::npos) return true;
    return false;
}

// Both packages unpacked into one fresh folder.
class Unpacked : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Made());
        for (const char* package : {"hopcheck-cli", "hopcheck"})
            ASSERT_EQ(RunIn("/", "dpkg-deb -x " + ShellQuoted(Deb(package)) + " " + ShellQuoted(dir_.Path())).status, 0);
    }
    std::string P(const std::string& Path) const { return dir_.Path() + "/" + Path; }
    TTempDir dir_;
};

TEST(DebianPackages, TheSourceAndTwoBinaryPackagesWithTheirDebugSymbols) {
    for (const std::string& file : {"hopcheck_" + kVersion + ".dsc", "hopcheck_" + kVersion + ".tar.xz",
                                    "hopcheck_" + kVersion + "_" + Arch() + ".changes"})
        EXPECT_TRUE(FileExists(kDir + "/" + file)) << file;
    for (const char* package : {"hopcheck-cli", "hopcheck", "hopcheck-cli-dbgsym", "hopcheck-dbgsym"})
        EXPECT_TRUE(FileExists(Deb(package))) << package;
}

TEST(DebianPackages, ControlFields) {
    for (const char* package : {"hopcheck-cli", "hopcheck"}) {
        SCOPED_TRACE(package);
        const std::string deb = Deb(package);
        EXPECT_EQ(Field(deb, "Package"), package);
        EXPECT_EQ(Field(deb, "Version"), kVersion);
        EXPECT_EQ(Field(deb, "Section"), "net");
        EXPECT_EQ(Field(deb, "Maintainer"), "hopcheck developers <hopcheck-devel@lists.invalid>");
        EXPECT_EQ(Field(deb, "Homepage"), "");
        EXPECT_EQ(Field(deb, "Recommends"), "ca-certificates");
        // The TLS library is loaded by name, so it is declared; the rest is found from the links.
        const std::set<std::string> depends = PackageNames(Field(deb, "Depends"));
        for (const char* needed : {"libssl3", "libc6", "libstdc++6", "libidn2-0"})
            EXPECT_EQ(depends.count(needed), 1u) << needed;
        EXPECT_EQ(HasQt(depends), std::string(package) == "hopcheck");
        EXPECT_EQ(depends.count("hopcheck-cli"), 0u);
    }
}

TEST(DebianPackages, EachPackageHoldsItsOwnFiles) {
    std::set<std::string> cli = Contents(Deb("hopcheck-cli"));
    for (const char* path : {"./usr/bin/hopcheck-cli", "./usr/share/man/man1/hopcheck-cli.1.gz",
                             "./usr/share/bash-completion/completions/hopcheck-cli",
                             "./usr/share/doc/hopcheck-cli/copyright", "./usr/share/doc/hopcheck-cli/changelog.gz"})
        EXPECT_EQ(cli.count(path), 1u) << path;
    std::set<std::string> window = Contents(Deb("hopcheck"));
    for (const char* path : {"./usr/bin/hopcheck", "./usr/share/man/man1/hopcheck.1.gz",
                             "./usr/share/applications/hopcheck.desktop",
                             "./usr/share/metainfo/invalid.hopcheck.Hopcheck.metainfo.xml",
                             "./usr/share/icons/hicolor/scalable/apps/hopcheck.svg",
                             "./usr/share/icons/hicolor/16x16/apps/hopcheck.png",
                             "./usr/share/icons/hicolor/256x256/apps/hopcheck.png",
                             "./usr/share/doc/hopcheck/copyright", "./usr/share/doc/hopcheck/changelog.gz"})
        EXPECT_EQ(window.count(path), 1u) << path;
    // No file is in both.
    for (const std::string& path : cli) {
        if (path.back() != '/') {
            EXPECT_EQ(window.count(path), 0u) << path;
        }
    }
}

TEST(DebianPackages, LintianFindsNoErrorAndNoWarning) {
    const std::string changes = kDir + "/hopcheck_" + kVersion + "_" + Arch() + ".changes";
    const TCommandRun lint = RunIn("/", "lintian --fail-on error,warning " + ShellQuoted(changes), 300);
    ASSERT_NE(lint.status, 127) << "lintian is missing (scripts/deps.sh test)";
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    for (const std::string& line : SplitLines(lint.out)) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
    }
}

// Stack protector, fortified functions, full RELRO and immediate binding, as Debian's
// hardening flags give them; no binary of Debian 12 can carry the control-flow mark (its C
// library's start files have none), so that check is left out.
TEST_F(Unpacked, BothProgramsAreHardenedAndStripped) {
    for (const char* program : {"usr/bin/hopcheck-cli", "usr/bin/hopcheck"}) {
        SCOPED_TRACE(program);
        const TCommandRun check = RunIn("/", "hardening-check --nocfprotection " + ShellQuoted(P(program)));
        ASSERT_NE(check.status, 127) << "hardening-check is missing (devscripts; scripts/deps.sh test)";
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        const TCommandRun sections = RunIn("/", "readelf -S " + ShellQuoted(P(program)));
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos);
        EXPECT_EQ(sections.out.find(".comment"), std::string::npos);
    }
}

// What installing a package would pull in, as apt resolves it against this machine's lists.
std::set<std::string> WouldInstall(const std::string& Deb) {
    const TCommandRun sim = RunIn("/", "apt-get install --simulate --no-install-recommends " + ShellQuoted(Deb), 120);
    EXPECT_EQ(sim.status, 0) << sim.out << sim.err;
    std::set<std::string> names;
    for (const std::string& line : SplitLines(sim.out))
        if (line.rfind("Inst ", 0) == 0) names.insert(line.substr(5, line.find(' ', 5) - 5));
    return names;
}

TEST(DebianPackages, TheTwinAlonePullsInNoQt) {
    const std::set<std::string> cli = WouldInstall(Deb("hopcheck-cli"));
    EXPECT_FALSE(HasQt(cli)) << ::testing::PrintToString(cli);
    // The window's package does need Qt, whether or not it is installed here already.
    const std::set<std::string> depends = PackageNames(Field(Deb("hopcheck"), "Depends"));
    EXPECT_EQ(depends.count("libqt6widgets6"), 1u);
}

// The package's autopkgtest, run with the unpacked twin first on the path: the same script
// Debian's CI runs against the installed package.
TEST_F(Unpacked, TheAutopkgtestPassesWithTheBuiltTwin) {
    const std::string port = std::to_string(test::FreeLoopbackPort());
    const TCommandRun run = RunIn("/", "PATH=" + ShellQuoted(P("usr/bin")) + ":$PATH HOPCHECK_TEST_PORT=" + port + " " +
                                           ShellQuoted(kSourceDir + "/debian/tests/loopback-chain"), 120);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("loopback-chain: ok"), std::string::npos) << run.out;
}

TEST_F(Unpacked, TheWindowsProgramWithoutADisplay) {
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + ShellQuoted(P("usr/bin/hopcheck"));
    const TCommandRun help = RunIn("/", noDisplay + " --help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: hopcheck", 0), 0u) << help.out;
    const TCommandRun version = RunIn("/", noDisplay + " --version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("hopcheck " + kVersion + "\n", 0), 0u) << version.out;
    const TCommandRun open = RunIn("/", noDisplay);
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(open.err, "hopcheck: no display to open the window on (DISPLAY is not set); "
                        "hopcheck-cli runs the same commands in a terminal\n");
}

}  // namespace
}  // namespace hopcheck
