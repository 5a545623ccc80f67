// SPDX-License-Identifier: MIT
// The installed programs and files: `cmake --install` into a temporary prefix, then the
// installed binaries run from outside the build tree (their version, one command against a
// loopback peer), the file layout, the desktop entry and the icons.
#include <gtest/gtest.h>

#include <cctype>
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
using test::TLoopbackPeer;
using test::TTempDir;

// These values come in as macros, so the tests speak about one configured build: the version it
// should report and the two trees whose paths must not turn up in what it installs.
const std::string kVersion = HOPCHECK_VERSION_EXPECTED;
const std::string kBuildDir = HOPCHECK_BUILD_DIR;
const std::string kSourceDir = HOPCHECK_SOURCE_DIR;
// When false, the window program's files leave the expected list, the loops over both programs
// pass over "hopcheck", and the desktop, icon and AppStream tests skip.
constexpr bool kWindow = HOPCHECK_HAVE_WINDOW;

// Googletest builds a new fixture for each test, so each one runs a full install into its own
// empty prefix and cannot see what another test left behind. Both directories go away with the
// fixture.
class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory that could not be made has an empty path, and P("bin") would then be "/bin",
        // the system's own programs. The fatal assertion stops that, since a failed SetUp keeps
        // the test body from running.
        ASSERT_TRUE(prefix_.Made() && work_.Made());
        // The install gets 120 seconds instead of the usual 60. If it runs out, timeout ends it
        // with a nonzero status, so the check below fails with the output collected so far.
        const TCommandRun install = RunIn(work_.Path(), ShellQuoted(HOPCHECK_CMAKE) + " --install " +
                                                            ShellQuoted(kBuildDir) + " --prefix " +
                                                            ShellQuoted(prefix_.Path()), 120);
        ASSERT_EQ(install.status, 0) << install.out << install.err;
    }
    std::string P(const std::string& Relative) const { return prefix_.Path() + "/" + Relative; }
    // Runs Command in a directory outside the build tree with only the prefix's programs
    // and the system's on the PATH.
    TCommandRun Run(const std::string& Command) const {
        // The prefix's bin comes first, so a bare program name picks the installed copy over one
        // in /usr/bin. Because this is a plain shell assignment, Command may begin with further
        // ones, as "MANWIDTH=80 man" does.
        return RunIn(work_.Path(), "PATH=" + ShellQuoted(P("bin") + ":/usr/bin:/bin") + " " + Command);
    }

    TTempDir prefix_;
    TTempDir work_;
};

// The library's version text as the system's openssl program reports it.
std::string SystemTlsVersion() {
    // An openssl that is missing or fails gives an empty string, which the caller must check
    // before comparing.
    const TCommandRun run = RunIn("/", "openssl version");
    return run.status == 0 ? run.out : std::string();
}

TEST_F(Installed, FilesLandWhereTheDesktopAndManLookForThem) {
    // The list serves twice: each entry must exist, and its length is the exact number of files
    // allowed. It holds 3 entries without the window and 3 + 5 + 6 = 14 with it, so a newly
    // installed file must be added here.
    std::vector<std::string> files = {"bin/hopcheck-cli", "share/man/man1/hopcheck-cli.1",
                                      "share/bash-completion/completions/hopcheck-cli"};
    if (kWindow)
        files.insert(files.end(), {"bin/hopcheck", "share/man/man1/hopcheck.1", "share/applications/hopcheck.desktop",
                                   "share/icons/hicolor/scalable/apps/hopcheck.svg",
                                   "share/metainfo/invalid.hopcheck.Hopcheck.metainfo.xml"});
    if (kWindow)
        for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
            files.push_back(std::string("share/icons/hicolor/") + size + "/apps/hopcheck.png");
    for (const std::string& f : files) EXPECT_TRUE(FileExists(P(f))) << f;
    // Nothing else: no libraries, headers or test programs come along.
    const TCommandRun found = Run("cd " + ShellQuoted(prefix_.Path()) + " && find . -type f | sort");
    // With every listed file known to exist, an equal count leaves no room for an extra one. find
    // counts regular files only, so a symbolic link would pass the existence check and still make
    // the count too small.
    EXPECT_EQ(SplitLines(found.out).size(), files.size()) << found.out;

    // The manual pages carry the build's version and render through man itself.
    for (const char* name : {"hopcheck-cli", "hopcheck"}) {
        const std::string path = P(std::string("share/man/man1/") + name + ".1");
        // Without the window there is no hopcheck.1 to read. With it, a missing page has already
        // failed in the list above.
        if (!FileExists(path)) continue;
        SCOPED_TRACE(name);
        const std::string page = ReadWholeFile(path);
        std::string title = name;
        // toupper is undefined for negative values, hence the cast. "hopcheck-cli" becomes
        // "HOPCHECK-CLI", the title looked for after .TH.
        for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(page.find("\n.TH " + title + " 1 "), std::string::npos);
        EXPECT_NE(page.find("\"hopcheck " + kVersion + "\""), std::string::npos);
        // One '@' anywhere fails the test, so the page's ordinary text must do without it too.
        EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder left unfilled";
        // The -l option renders this very file instead of searching the manual path, and the fixed
        // width keeps line breaks independent of the terminal.
        const TCommandRun man = Run("MANWIDTH=80 man -l " + ShellQuoted(path));
        EXPECT_EQ(man.status, 0) << man.err;
        EXPECT_NE(man.out.find("hopcheck " + kVersion), std::string::npos);
    }
}

TEST_F(Installed, BinariesFindNothingThroughTheBuildTree) {
    for (const char* program : {"hopcheck-cli", "hopcheck"}) {
        if (std::string(program) == "hopcheck" && !kWindow) continue;
        SCOPED_TRACE(program);
        const TCommandRun dyn = Run("readelf -d " + ShellQuoted(P(std::string("bin/") + program)));
        ASSERT_EQ(dyn.status, 0) << dyn.err;
        // "RPATH" is not a part of "RUNPATH", so each tag needs its own search.
        EXPECT_EQ(dyn.out.find("RPATH"), std::string::npos) << dyn.out;
        EXPECT_EQ(dyn.out.find("RUNPATH"), std::string::npos) << dyn.out;
        // Every shared library it needs resolves from the system's directories.
        const TCommandRun ldd = Run("ldd " + ShellQuoted(P(std::string("bin/") + program)));
        EXPECT_EQ(ldd.out.find(kBuildDir), std::string::npos) << ldd.out;
        EXPECT_EQ(ldd.out.find(kSourceDir), std::string::npos) << ldd.out;
        EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
    }
    for (const char* data : {"share/man/man1/hopcheck-cli.1", "share/man/man1/hopcheck.1",
                             "share/bash-completion/completions/hopcheck-cli",
                             "share/applications/hopcheck.desktop"}) {
        if (!FileExists(P(data))) continue;
        const std::string text = ReadWholeFile(P(data));
        EXPECT_EQ(text.find(kBuildDir), std::string::npos) << data;
        EXPECT_EQ(text.find(kSourceDir), std::string::npos) << data;
    }
}

TEST_F(Installed, VersionNamesTheBuildsNumberAndTheTlsLibraryFound) {
    const std::string tls = SystemTlsVersion();
    ASSERT_FALSE(tls.empty()) << "the openssl program is missing (scripts/deps.sh test)";
    for (const char* program : {"hopcheck-cli", "hopcheck"}) {
        if (std::string(program) == "hopcheck" && !kWindow) continue;
        SCOPED_TRACE(program);
        const TCommandRun run = Run(std::string(program) + " --version");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = SplitLines(run.out);
        // Fatal, because both lines are indexed below.
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[0], std::string(program) + " " + kVersion);
        const std::string prefix = "TLS library: ";
        ASSERT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
        // "OpenSSL 3.0.x <date>": the same text the system's openssl program shows.
        const std::string found = lines[1].substr(prefix.size());
        EXPECT_EQ(found.rfind("OpenSSL 3", 0), 0u) << found;
        // The search runs this way round because the openssl program prints more than the version
        // and date: it repeats the library's version in brackets.
        EXPECT_NE(tls.find(found), std::string::npos) << found << " / " << tls;
    }
}

TEST_F(Installed, CommandAgainstALoopbackPeer) {
    TLoopbackPeer peer;
    peer.Accept()
        .ReadUntil("\r\n\r\n")
        .Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nok\n")
        .Close();
    peer.Start();
    const std::string url = "http://127.0.0.1:" + peer.PortText() + "/installed";
    const TCommandRun run = Run("hopcheck-cli headers1 " + ShellQuoted(url));
    ASSERT_TRUE(peer.Wait());
    const std::string sep(37, '-');
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared, down to the space after "Headers". The three body bytes "ok\n"
    // must not appear in it.
    EXPECT_EQ(run.out, sep + "\nHeaders \nHTTP/1.0 200 OK\nContent-Type: text/plain\nContent-Length: 3\n\n\n"
                             "Ultimate URL: " + url + "\n(Original URL: " + url + ")\n" + sep + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(peer.Received().rfind("GET /installed HTTP/1.0\r\n", 0), 0u) << peer.Received();
}

TEST_F(Installed, DesktopEntryValidatesAndNamesTheInstalledProgramAndIcon) {
    if (!kWindow) GTEST_SKIP() << "built without the window";
    for (const std::string& entry : {kSourceDir + "/app/share/hopcheck.desktop", P("share/applications/hopcheck.desktop")}) {
        SCOPED_TRACE(entry);
        const TCommandRun check = Run("desktop-file-validate " + ShellQuoted(entry));
        // The shell returns 127 for a command it cannot find, which tells a missing tool from an
        // entry that does not validate.
        ASSERT_NE(check.status, 127) << "desktop-file-validate is missing (scripts/deps.sh test)";
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out + check.err, "");  // not even a hint
    }
    std::string exec, icon;
    for (const std::string& line : SplitLines(ReadWholeFile(P("share/applications/hopcheck.desktop")))) {
        // Matching at position 0 keeps a "TryExec=" line from being taken for "Exec=".
        if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
        if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);
    }
    // Arguments after the first space are cut off; without a space, find gives npos and the whole
    // value is kept.
    EXPECT_TRUE(FileExists(P("bin/" + exec.substr(0, exec.find(' '))))) << exec;
    EXPECT_TRUE(FileExists(P("share/icons/hicolor/scalable/apps/" + icon + ".svg"))) << icon;
    EXPECT_TRUE(FileExists(P("share/icons/hicolor/48x48/apps/" + icon + ".png"))) << icon;
}

TEST_F(Installed, IconsAreAnSvgAndPngsOfSixSizes) {
    if (!kWindow) GTEST_SKIP() << "built without the window";
    const std::string svg = ReadWholeFile(P("share/icons/hicolor/scalable/apps/hopcheck.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("viewBox="), std::string::npos);
    for (uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        SCOPED_TRACE(size);
        // PNG: the 8-byte signature, then the IHDR chunk with width and height (big-endian).
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const std::string png = ReadWholeFile(P("share/icons/hicolor/" + dir + "/apps/hopcheck.png"));
        // 8 signature bytes, 4 of chunk length, 4 of type, 4 of width and 4 of height make 24, the
        // last byte read being 23. A missing file reads as empty and stops here.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // Going through uint8_t avoids sign extension: where char is signed, the byte 0x80 of size
        // 128 would otherwise become 0xFFFFFF80. For 256 the bytes 00 00 01 00 give 1 << 8.
        auto be32 = [&](size_t At) {
            return (uint32_t(uint8_t(png[At])) << 24) | (uint32_t(uint8_t(png[At + 1])) << 16) |
                   (uint32_t(uint8_t(png[At + 2])) << 8) | uint32_t(uint8_t(png[At + 3]));
        };
        EXPECT_EQ(be32(16), size);
        EXPECT_EQ(be32(20), size);
    }
}

TEST_F(Installed, TheAppStreamEntryValidates) {
    if (!kWindow) GTEST_SKIP() << "built without the window";
    const std::string entry = P("share/metainfo/invalid.hopcheck.Hopcheck.metainfo.xml");
    ASSERT_TRUE(FileExists(entry));
    // The --no-net option keeps the result from depending on a network.
    const TCommandRun check = Run("appstreamcli validate --no-net " + ShellQuoted(entry));
    ASSERT_NE(check.status, 127) << "appstreamcli is missing (scripts/deps.sh test)";
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The id must equal the installed desktop file's name, so renaming that file means changing
    // both.
    EXPECT_NE(ReadWholeFile(entry).find("<launchable type=\"desktop-id\">hopcheck.desktop</launchable>"),
              std::string::npos);
}

}  // namespace
}  // namespace hopcheck
