// SPDX-License-Identifier: MIT
// Error numbers: the errno, lookup and host tables, the per-thread last error, and failures
// injected through swapped entries or caused by a real refused connect.
#include <netdb.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "tests/platform/sockapi_fixture.h"

namespace hopcheck::test {
namespace {

TEST(SockApiErrors, ErrnoMapsOntoWindowsNumbers) {
    // The mapping is not one to one: ECONNRESET and EPIPE both give 10054, and EAGAIN and
    // EWOULDBLOCK both give 10035, so a Windows number cannot be turned back into a single errno.
    const std::pair<int, int> table[] = {
        {EINTR, 10004},           {EBADF, 10009},         {EACCES, 10013},        {EFAULT, 10014},
        {EINVAL, 10022},          {EMFILE, 10024},        {EAGAIN, 10035},        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},     {EALREADY, 10037},      {ENOTSOCK, 10038},      {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},  {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},      {ENETUNREACH, 10051},
        {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},    {EPIPE, 10054},
        {ENOBUFS, 10055},         {EISCONN, 10056},       {ENOTCONN, 10057},      {ESHUTDOWN, 10058},
        {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061},  {ELOOP, 10062},
        {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},     {EHOSTUNREACH, 10065},  {ENOTEMPTY, 10066},
        {EUSERS, 10068},          {EDQUOT, 10069},        {ESTALE, 10070},        {EREMOTE, 10071},
        // Unmapped values come back unchanged.
        {0, 0},                   {ENOENT, ENOENT},       {EPERM, EPERM},         {ENOMEM, ENOMEM},
    };
    // The errno value is printed on failure, as the loop would otherwise not show which row was
    // wrong.
    for (const auto& [errnoValue, code] : table) EXPECT_EQ(code, MapErrnoToSocketError(errnoValue)) << errnoValue;
}

TEST(SockApiErrors, LookupAnswersMapOntoWindowsNumbers) {
    struct {
        int Code;
        // Errno matters in the EAI_SYSTEM rows, where the lookup code only says that errno holds
        // the cause: with ECONNREFUSED the result is 10061, with 0 there is no cause to map and
        // 11003 is expected.
        int Errno;
        int Expected;
    } const table[] = {
        {0, 0, 0},
        {EAI_NONAME, 0, 11001},
        {EAI_AGAIN, 0, 11002},
        {EAI_FAIL, 0, 11003},
        {EAI_NODATA, 0, 11004},
        {EAI_ADDRFAMILY, 0, 11004},
        {EAI_FAMILY, 0, 10047},
        {EAI_SOCKTYPE, 0, 10044},
        {EAI_BADFLAGS, 0, 10022},
        {EAI_SERVICE, 0, 10109},
        {EAI_MEMORY, 0, 10055},
        {EAI_OVERFLOW, 0, 10014},
        {EAI_SYSTEM, ECONNREFUSED, 10061},
        {EAI_SYSTEM, EMFILE, 10024},
        {EAI_SYSTEM, 0, 11003},
        {-12345, 0, 11003},
    };
    // The last row, -12345, is no known lookup code and pins the fallback to 11003, the same
    // number as EAI_FAIL.
    for (const auto& row : table) EXPECT_EQ(row.Expected, MapAddrInfoError(row.Code, row.Errno)) << row.Code;

    const std::pair<int, int> hosts[] = {
        {HOST_NOT_FOUND, 11001}, {TRY_AGAIN, 11002}, {NO_RECOVERY, 11003}, {NO_DATA, 11004}, {NETDB_INTERNAL, 11003},
    };
    for (const auto& [h, code] : hosts) EXPECT_EQ(code, MapHostError(h)) << h;
}

TEST(SockApiErrors, LastErrorBelongsToTheThread) {
    SetSocketError(10061);
    // Starting at -1 tells a thread that never stored its result from one that read the expected
    // 0.
    int seenInThread = -1;
    int afterSetInThread = -1;
    std::thread other([&] {
        seenInThread = SockLastError();
        SetSocketError(10060);
        // Read through the table entry while the line above sets it through the wrapper function,
        // so both routes must share one value per thread.
        afterSetInThread = SocketEntries.WSAGetLastError();
    });
    // The join has to come before the checks: it makes the thread's writes to the captured locals
    // visible here and ends its use of them.
    other.join();
    // A new thread begins with 0 and does not inherit the 10061 set by its creator.
    EXPECT_EQ(0, seenInThread);
    EXPECT_EQ(10060, afterSetInThread);
    EXPECT_EQ(10061, SockLastError());
    EXPECT_EQ(10061, SocketEntries.WSAGetLastError());
}

// Stand-ins that fail the way the platform would.
int g_fakeErrno = 0;
// The entry is a plain function with the signature of recv and cannot capture anything, so the
// errno to report comes in through g_fakeErrno.
ssize_t FailingRecv(int, void*, size_t, int) {
    errno = g_fakeErrno;
    return -1;
}
// Accepts half of what it is given, so a request for 10 bytes reports 5.
ssize_t ShortSend(int, const void*, size_t Length, int) { return static_cast<ssize_t>(Length / 2); }
int FailingConnect(int, const sockaddr*, socklen_t) {
    errno = g_fakeErrno;
    return -1;
}
int FailingSocket(int, int, int) {
    errno = g_fakeErrno;
    return -1;
}
int FailingSelect(int, fd_set*, fd_set*, fd_set*, timeval*) {
    errno = g_fakeErrno;
    return -1;
}

TEST(SockApiErrors, InjectedFailuresReportTheirWindowsNumbers) {
    char buffer[10] = {};
    TSocketAddress address = LoopbackAddress(AF_IPV4, 9);
    TSocketSet set;
    struct TCase {
        const char* Label;
        int Errno;
        int Code;
        // Each call is wrapped so that it runs inside the loop, after g_fakeErrno and the last
        // error have been set for its row.
        std::function<int()> Call;
    };
    const TCase cases[] = {
        {"recv interrupted", EINTR, 10004,
         [&] {
             TEntrySwap swap(SocketEntries.recv, FailingRecv);
             return SockRecv(5, buffer, sizeof buffer, 0);
         }},
        {"recv reset", ECONNRESET, 10054,
         [&] {
             TEntrySwap swap(SocketEntries.recv, FailingRecv);
             return SockRecv(5, buffer, sizeof buffer, 0);
         }},
        {"connect refused", ECONNREFUSED, 10061,
         [&] {
             TEntrySwap swap(SocketEntries.connect, FailingConnect);
             return SockConnect(5, address);
         }},
        {"connect timed out", ETIMEDOUT, 10060,
         [&] {
             TEntrySwap swap(SocketEntries.connect, FailingConnect);
             return SockConnect(5, address);
         }},
        {"socket out of handles", EMFILE, 10024,
         [&] {
             TEntrySwap swap(SocketEntries.socket, FailingSocket);
             return SockSocket(AF_IPV4, SOCK_STREAM, 0);
         }},
        {"select interrupted", EINTR, 10004,
         [&] {
             TEntrySwap swap(SocketEntries.select, FailingSelect);
             return SockSelect(0, &set, nullptr, nullptr, nullptr);
         }},
        {"unmapped errno", ENOENT, ENOENT,
         [&] {
             TEntrySwap swap(SocketEntries.recv, FailingRecv);
             return SockRecv(5, buffer, sizeof buffer, 0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // Clearing first ensures that the number read below was set by this call and not left by
        // the row before.
        SetSocketError(0);
        g_fakeErrno = c.Errno;
        EXPECT_EQ(-1, c.Call());
        EXPECT_EQ(c.Code, SockLastError());
    }
    // A short write is passed on as it is, and is no error.
    TEntrySwap swap(SocketEntries.send, ShortSend);
    // Zero is also the expected value afterwards, so this check would notice a short write being
    // recorded as an error.
    SetSocketError(0);
    EXPECT_EQ(5, SockSend(5, buffer, 10, 0));
    EXPECT_EQ(0, SockLastError());
}

TEST(SockApiErrors, NegativeLengthsAreRefusedBeforeTheCall) {
    char buffer[4];
    TSocketAddress from;
    SetSocketError(0);
    // 10014 is the number the errno table gives for EFAULT. It shows the length was refused up
    // front: a call that reached the system with a descriptor that is no socket would give 10038
    // instead.
    EXPECT_EQ(-1, SockRecv(0, buffer, -1, 0));
    EXPECT_EQ(10014, SockLastError());
    SetSocketError(0);
    EXPECT_EQ(-1, SockSend(0, buffer, -5, 0));
    EXPECT_EQ(10014, SockLastError());
    SetSocketError(0);
    EXPECT_EQ(-1, SockRecvFrom(0, buffer, -1, 0, from));
    EXPECT_EQ(10014, SockLastError());
}

TEST(SockApiErrors, RealRefusedConnectGives10061) {
    for (uint16_t family : {AF_IPV4, AF_IPV6}) {
        // A bound port that nobody listens on refuses the connection.
        const int closedPort = ::socket(family == AF_IPV6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(closedPort, 0);
        // Port 0 lets the system pick a free port, so the test does not depend on a fixed one
        // being unused.
        TSocketAddress bound = LoopbackAddress(family, 0);
        ASSERT_EQ(0, SockBind(closedPort, bound));
        // Overwrites bound with the address actually assigned; without this step the connect below
        // would aim at port 0.
        ASSERT_EQ(0, SockLocalName(closedPort, bound));
        const int handle = SockSocket(family, SOCK_STREAM, 6);
        ASSERT_GE(handle, 0);
        SetSocketError(0);
        // The first socket is still open and bound at this point, which keeps another process from
        // taking the port and listening on it.
        EXPECT_EQ(-1, SockConnect(handle, bound));
        EXPECT_EQ(10061, SockLastError()) << family;
        EXPECT_EQ(0, SockClose(handle));
        ::close(closedPort);
    }
}

}  // namespace
}  // namespace hopcheck::test
