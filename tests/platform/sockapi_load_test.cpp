// SPDX-License-Identifier: MIT
// Loading and unloading the socket interface: user counting, the name-function flags with
// stand-in libraries, a library that does not load, and entries a library lacks.
#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/sockapi_fixture.h"

namespace hopcheck::test {
namespace {

// Every entry of the table, by name, for checks over the whole table.
std::vector<std::pair<std::string, bool>> EntriesSet() {
    std::vector<std::pair<std::string, bool>> out;
// The table macro invokes this once for each entry with four arguments, of which only the field
// and its name are used. The list therefore follows the table by itself, and an entry added there
// is checked here without further work.
#define HOPCHECK_TEST_ENTRY(field, name, result, args) out.emplace_back(name, SocketEntries.field != nullptr);
    HOPCHECK_SOCKET_ENTRIES(HOPCHECK_TEST_ENTRY)
#undef HOPCHECK_TEST_ENTRY
    return out;
}

// Covers the shims as well as the library's own functions, so true means that even the
// Windows-only names have been cleared.
bool NoEntrySet() {
    for (const auto& [name, set] : EntriesSet())
        if (set) return false;
    return true;
}

// These are the names as the table spells them, which can differ from the field: "__WSAFDIsSet"
// belongs to the field WSAFDIsSet. The tests use the list in two ways: the C library must not
// export these names, and they must be set even when the library exports only name functions.
const char* const kWindowsOnly[] = {"WSAIoctl", "__WSAFDIsSet", "closesocket", "ioctlsocket",
                                    "WSAGetLastError", "WSAStartup", "WSACleanup"};

bool IsWindowsOnly(const std::string& Name) {
    for (const char* n : kWindowsOnly)
        if (Name == n) return true;
    return false;
}

// The IPv4 address byte 4 of the first answer for a numeric lookup, or -1 on failure.
int FirstAnswerLastByte() {
    std::vector<TAddrInfoEntry> entries;
    TAddrInfoHints hints;
    hints.Flags = 4;  // numeric host
    // A failed lookup and a successful one without entries both give -1, which cannot be mistaken
    // for an address byte of 0 to 255.
    if (SockGetAddrInfo("127.0.0.1", "80", hints, entries) != 0 || entries.empty()) return -1;
    return entries[0].Address.IPv4Bytes()[3];
}

using SockApiLoad = TUnloadedInterface;

TEST_F(SockApiLoad, EmptyNameLoadsTheCLibraryWithEveryEntry) {
    ASSERT_EQ(0, SocketInterfaceUsers);
    ASSERT_TRUE(LoadSocketInterface(""));
    EXPECT_EQ(1, SocketInterfaceUsers);
    // RTLD_NOLOAD loads nothing and gives a handle only for a library already in the process. It
    // still takes a reference, which the dlclose below returns. The handle for one loaded library
    // is the same each time, so it can be compared with the interface's own.
    void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, libc);
    EXPECT_EQ(libc, SocketLibraryHandle);
    EXPECT_TRUE(HasAddrInfoApi);
    EXPECT_FALSE(HasIPv6AddOnApi);
    EXPECT_EQ(nullptr, IPv6AddOnHandle);
    for (const auto& [name, set] : EntriesSet()) EXPECT_TRUE(set) << name;
    // The C library's own functions are bound directly; the Windows-only names are shims.
    EXPECT_EQ(::dlsym(libc, "socket"), reinterpret_cast<void*>(SocketEntries.socket));
    EXPECT_EQ(::dlsym(libc, "getnameinfo"), reinterpret_cast<void*>(SocketEntries.getnameinfo));
    // The loop above found these entries set, so a null answer here shows that they cannot have
    // come from the C library.
    for (const char* name : kWindowsOnly) EXPECT_EQ(nullptr, ::dlsym(libc, name)) << name;
    ::dlclose(libc);
    // The positions are part of what is tested: with 39 entries the indexes run from 0 to 38, and
    // poll takes the last one. Inserting an entry in the middle of the table shifts the names
    // after it and breaks these checks.
    EXPECT_EQ(39, SocketEntryCount);
    EXPECT_STREQ("WSAIoctl", SocketEntryNames[0]);
    EXPECT_STREQ("getnameinfo", SocketEntryNames[37]);
    EXPECT_STREQ("poll", SocketEntryNames[38]);
}

TEST_F(SockApiLoad, LoadsCountAndOnlyTheLastUnloadReleases) {
    ASSERT_TRUE(LoadSocketInterface(SocketLibraryDefaultName));
    TLibraryHandle first = SocketLibraryHandle;
    ASSERT_TRUE(LoadSocketInterface(SocketLibraryDefaultName));
    EXPECT_EQ(2, SocketInterfaceUsers);
    EXPECT_EQ(first, SocketLibraryHandle);

    EXPECT_TRUE(UnloadSocketInterface());
    EXPECT_EQ(1, SocketInterfaceUsers);
    EXPECT_EQ(first, SocketLibraryHandle);
    // A real call shows more than the handle comparison does: the entries themselves must still be
    // bound while one user remains.
    const int handle = SockSocket(AF_IPV4, SOCK_STREAM, 0);  // still usable
    EXPECT_GE(handle, 0);
    EXPECT_EQ(0, SockClose(handle));

    EXPECT_TRUE(UnloadSocketInterface());
    EXPECT_EQ(0, SocketInterfaceUsers);
    EXPECT_EQ(nullptr, SocketLibraryHandle);
    EXPECT_TRUE(HasAddrInfoApi) << "flags stay as the load set them";

    // More unloads than loads: the count stays at 0 and nothing is released twice.
    EXPECT_TRUE(UnloadSocketInterface());
    EXPECT_TRUE(UnloadSocketInterface());
    EXPECT_EQ(0, SocketInterfaceUsers);
    EXPECT_EQ(nullptr, SocketLibraryHandle);
}

TEST_F(SockApiLoad, SecondLoadKeepsLibraryEntriesAndFlags) {
    IPv6AddOnLibraryName = HC_NAMES_STUB_FULL;
    ASSERT_TRUE(LoadSocketInterface(HC_NAMES_STUB_PARTIAL));
    ASSERT_FALSE(HasAddrInfoApi);
    ASSERT_TRUE(HasIPv6AddOnApi);
    TLibraryHandle library = SocketLibraryHandle;
    TLibraryHandle addOn = IPv6AddOnHandle;

    // Another name while loaded only counts: nothing is reloaded or re-resolved.
    ASSERT_TRUE(LoadSocketInterface(""));
    EXPECT_EQ(2, SocketInterfaceUsers);
    EXPECT_EQ(library, SocketLibraryHandle);
    EXPECT_EQ(addOn, IPv6AddOnHandle);
    EXPECT_FALSE(HasAddrInfoApi);
    EXPECT_TRUE(HasIPv6AddOnApi);
    // An answer of 1 would mean that the second load had bound the C library, and 8 that the entry
    // had gone back to the partial library.
    EXPECT_EQ(9, FirstAnswerLastByte()) << "still the add-on's getaddrinfo";

    EXPECT_TRUE(UnloadSocketInterface());
    // One user is left after the first unload, so the add-on has to stay as long as the main
    // library does. The second unload lets go of both.
    EXPECT_NE(nullptr, IPv6AddOnHandle);
    EXPECT_TRUE(UnloadSocketInterface());
    EXPECT_EQ(nullptr, SocketLibraryHandle);
    EXPECT_EQ(nullptr, IPv6AddOnHandle);
    EXPECT_TRUE(NoEntrySet()) << "released code is no longer reachable through the entries";
}

struct TFlagCase {
    const char* Label;
    std::string Library;
    std::string AddOn;
    bool AddrInfo;
    bool AddOnApi;
    // Kept apart from AddOnApi because an add-on can load and still not be used: when it lacks
    // getnameinfo too, its handle stays set while the flag is false.
    bool AddOnLoaded;
    int AnswerLastByte;  // whose getaddrinfo answers: 1 the C library, 8 / 9 a stand-in
    bool NameInfoSet;
};

TEST_F(SockApiLoad, NameFunctionFlagsFollowWhereTheThreeComeFrom) {
    const std::string missing = "/nonexistent/libhopcheck-none.so";
    // The three name functions are taken as a group from one library. With the partial library and
    // the full add-on, getaddrinfo moves from the library's 8 to the add-on's 9 although the
    // library has its own. If the add-on cannot supply all three, the library's 8 stays and
    // getnameinfo remains unset.
    const TFlagCase cases[] = {
        {"C library: add-on never tried", "", HC_NAMES_STUB_FULL, true, false, false, 1, true},
        {"all three in the library", HC_NAMES_STUB_FULL, HC_NAMES_STUB_PARTIAL, true, false, false, 9, true},
        {"library lacks getnameinfo, no add-on", HC_NAMES_STUB_PARTIAL, missing, false, false, false, 8, false},
        {"library lacks getnameinfo, add-on has all", HC_NAMES_STUB_PARTIAL, HC_NAMES_STUB_FULL, false, true, true, 9, true},
        {"add-on lacks getnameinfo too", HC_NAMES_STUB_PARTIAL, HC_NAMES_STUB_PARTIAL, false, false, true, 8, false},
        {"empty add-on name", HC_NAMES_STUB_PARTIAL, "", false, false, false, 8, false},
    };
    // Each round must end with no users. A load left over from one round would make the next one
    // only count, and its library and add-on names would have no effect.
    for (const TFlagCase& c : cases) {
        SCOPED_TRACE(c.Label);
        IPv6AddOnLibraryName = c.AddOn;
        ASSERT_TRUE(LoadSocketInterface(c.Library));
        EXPECT_EQ(c.AddrInfo, HasAddrInfoApi);
        EXPECT_EQ(c.AddOnApi, HasIPv6AddOnApi);
        EXPECT_EQ(c.AddOnLoaded, IPv6AddOnHandle != nullptr);
        EXPECT_NE(nullptr, SocketEntries.getaddrinfo);
        EXPECT_NE(nullptr, SocketEntries.freeaddrinfo);
        EXPECT_EQ(c.NameInfoSet, SocketEntries.getnameinfo != nullptr);
        EXPECT_EQ(c.AnswerLastByte, FirstAnswerLastByte());
        std::string host;
        const int rc = SockGetNameInfo(LoopbackAddress(AF_IPV4, 80), 16, &host, nullptr, 0x02);
        if (c.NameInfoSet) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(c.AnswerLastByte == 1 ? "127.0.0.1" : "stub-host", host);
        } else {
            // This wrapper returns the error number itself, not -1, and records the same number as
            // the last error.
            EXPECT_EQ(10093, rc);
            EXPECT_EQ(10093, SockLastError());
        }
        EXPECT_TRUE(UnloadSocketInterface());
        EXPECT_EQ(0, SocketInterfaceUsers);
        EXPECT_EQ(nullptr, SocketLibraryHandle);
        EXPECT_EQ(nullptr, IPv6AddOnHandle);
    }
}

TEST_F(SockApiLoad, MissingLibraryFailsAndLeavesNothing) {
    // A load and unload first, so that the flags are set before the failing load.
    ASSERT_TRUE(LoadSocketInterface(""));
    ASSERT_TRUE(UnloadSocketInterface());
    // Without flags that are already true, the checks after the failing load could not tell a
    // reset flag from one that was never set.
    ASSERT_TRUE(HasAddrInfoApi);

    EXPECT_FALSE(LoadSocketInterface("/nonexistent/libhopcheck-sockets.so.6"));
    EXPECT_EQ(0, SocketInterfaceUsers);
    EXPECT_EQ(nullptr, SocketLibraryHandle);
    EXPECT_EQ(nullptr, IPv6AddOnHandle);
    EXPECT_FALSE(HasAddrInfoApi);
    EXPECT_FALSE(HasIPv6AddOnApi);
    EXPECT_TRUE(NoEntrySet());
    // An unload after a failed load finds no users. It still reports success and must not take the
    // count below 0.
    EXPECT_TRUE(UnloadSocketInterface());
    EXPECT_EQ(0, SocketInterfaceUsers);
}

// A library that exports only the name functions: every other entry is unset, the seven
// Windows-only ones are the shims, and no wrapper calls an unset entry.
TEST_F(SockApiLoad, UnsetEntriesFailWithNotInitialised) {
    ASSERT_TRUE(LoadSocketInterface(HC_NAMES_STUB_FULL));
    for (const auto& [name, set] : EntriesSet()) {
        const bool expected = IsWindowsOnly(name) || name == "getaddrinfo" || name == "freeaddrinfo" ||
                              name == "getnameinfo";
        EXPECT_EQ(expected, set) << name;
    }
    char buffer[16] = {};
    TSocketAddress address = LoopbackAddress(AF_IPV4, 80);
    TSocketSet set;
    int length = 4;
    int value = 1;
    // Each call is true when the wrapper gives its own failure value: -1, 0 for the byte order
    // functions, all bits set for inet_addr, otherwise null or empty. The order matters:
    // getsockname must clear the shared address, so the later calls run with family 0 and must
    // still report the unset entry.
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"socket", [] { return SockSocket(AF_IPV4, SOCK_STREAM, 0) == -1; }},
        {"bind", [&] { return SockBind(3, address) == -1; }},
        {"connect", [&] { return SockConnect(3, address) == -1; }},
        {"getsockname", [&] { return SockLocalName(3, address) == -1 && address.Family == 0; }},
        {"getpeername", [&] { return SockPeerName(3, address) == -1; }},
        {"listen", [] { return SockListen(3, 1) == -1; }},
        {"shutdown", [] { return SockShutdown(3, 1) == -1; }},
        {"send", [&] { return SockSend(3, buffer, 4, 0) == -1; }},
        {"recv", [&] { return SockRecv(3, buffer, 4, 0) == -1; }},
        {"sendto", [&] { return SockSendTo(3, buffer, 4, 0, address) == -1; }},
        {"recvfrom", [&] { return SockRecvFrom(3, buffer, 4, 0, address) == -1; }},
        {"select", [&] { return SockSelect(0, &set, nullptr, nullptr, nullptr) == -1; }},
        {"poll", [] { return SockPoll(3, false, 0) == -1; }},
        {"setsockopt", [&] { return SockSetOpt(3, 0xFFFF, 4, &value, 4) == -1; }},
        {"getsockopt", [&] { return SockGetOpt(3, 0xFFFF, 4, &value, length) == -1; }},
        {"htons", [] { return SockHtons(80) == 0; }},
        {"htonl", [] { return SockHtonl(1) == 0; }},
        {"ntohs", [] { return SockNtohs(80) == 0; }},
        {"ntohl", [] { return SockNtohl(1) == 0; }},
        {"inet_addr", [] { return SockInetAddr("127.0.0.1") == 0xFFFFFFFFu; }},
        {"inet_ntoa", [] { return SockInetNtoa(0x0100007F).empty(); }},
        {"gethostbyname", [] { return SockGetHostByName("localhost") == nullptr; }},
        {"getprotobynumber", [] { return SockGetProtoByNumber(6) == nullptr; }},
        {"getservbyname", [] { return SockGetServByName("http", "tcp") == nullptr; }},
        {"gethostname", [] { return SockHostName().empty(); }},
    };
    for (const auto& [name, call] : calls) {
        // Clearing the error first makes sure that the 10093 comes from this call and is not left
        // from the one before.
        SetSocketError(0);
        EXPECT_TRUE(call()) << name;
        EXPECT_EQ(10093, SockLastError()) << name;
    }
    // The shims still work over this library.
    TSocketStartupData data;
    EXPECT_EQ(0, SockStartup(0x0202, data));
    EXPECT_EQ(0, SockCleanup());
    // The number 10009 shows that the close shim ran and judged the handle, since an unset entry
    // would have given 10093.
    EXPECT_EQ(-1, SockClose(-1));
    EXPECT_EQ(10009, SockLastError());
    EXPECT_TRUE(UnloadSocketInterface());
}

}  // namespace
}  // namespace hopcheck::test
