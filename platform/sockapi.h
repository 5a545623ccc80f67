// SPDX-License-Identifier: MIT
// Run-time binding of the socket library: one entry per socket function, resolved by name,
// and wrappers that speak the Windows Sockets numbers the socket layer compares against
// (address families 2 and 23, error numbers 10004 to 11004, level and option numbers).
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "util/socktypes.h"

namespace hopcheck {

// The platform's library handle (dlopen's answer); nullptr for none.
using TLibraryHandle = void*;

// The Windows start-up record: filled by WSAStartup, never read.
struct TSocketStartupData {
    uint16_t Version = 0;
    uint16_t HighVersion = 0;
    char Description[257] = {};
    char SystemStatus[129] = {};
};

// Entries in the order they are resolved: field, exported name, result, arguments.
// The C library's own functions keep their signatures; the names the C library lacks
// (WSAIoctl, __WSAFDIsSet, closesocket, ioctlsocket, WSAGetLastError, WSAStartup,
// WSACleanup) are filled with this module's shims, which speak the Windows numbers.
#define HOPCHECK_SOCKET_ENTRIES(X)                                                                 \
    X(WSAIoctl, "WSAIoctl", int, (int, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*, void*, void*)) \
    X(WSAFDIsSet, "__WSAFDIsSet", int, (int, TSocketSet*))                                         \
    X(closesocket, "closesocket", int, (int))                                                      \
    X(ioctlsocket, "ioctlsocket", int, (int, uint32_t, uint32_t*))                                 \
    X(WSAGetLastError, "WSAGetLastError", int, ())                                                 \
    X(WSAStartup, "WSAStartup", int, (uint16_t, TSocketStartupData*))                              \
    X(WSACleanup, "WSACleanup", int, ())                                                           \
    X(accept, "accept", int, (int, sockaddr*, socklen_t*))                                         \
    X(bind, "bind", int, (int, const sockaddr*, socklen_t))                                        \
    X(connect, "connect", int, (int, const sockaddr*, socklen_t))                                  \
    X(getpeername, "getpeername", int, (int, sockaddr*, socklen_t*))                               \
    X(getsockname, "getsockname", int, (int, sockaddr*, socklen_t*))                               \
    X(getsockopt, "getsockopt", int, (int, int, int, void*, socklen_t*))                           \
    X(htonl, "htonl", uint32_t, (uint32_t))                                                        \
    X(htons, "htons", uint16_t, (uint16_t))                                                        \
    X(inet_addr, "inet_addr", uint32_t, (const char*))                                             \
    X(inet_ntoa, "inet_ntoa", char*, (in_addr))                                                    \
    X(listen, "listen", int, (int, int))                                                           \
    X(ntohl, "ntohl", uint32_t, (uint32_t))                                                        \
    X(ntohs, "ntohs", uint16_t, (uint16_t))                                                        \
    X(recv, "recv", ssize_t, (int, void*, size_t, int))                                            \
    X(recvfrom, "recvfrom", ssize_t, (int, void*, size_t, int, sockaddr*, socklen_t*))             \
    X(select, "select", int, (int, fd_set*, fd_set*, fd_set*, timeval*))                           \
    X(send, "send", ssize_t, (int, const void*, size_t, int))                                      \
    X(sendto, "sendto", ssize_t, (int, const void*, size_t, int, const sockaddr*, socklen_t))      \
    X(setsockopt, "setsockopt", int, (int, int, int, const void*, socklen_t))                      \
    X(shutdown, "shutdown", int, (int, int))                                                       \
    X(socket, "socket", int, (int, int, int))                                                      \
    X(gethostbyaddr, "gethostbyaddr", hostent*, (const void*, socklen_t, int))                     \
    X(gethostbyname, "gethostbyname", hostent*, (const char*))                                     \
    X(getprotobyname, "getprotobyname", protoent*, (const char*))                                  \
    X(getprotobynumber, "getprotobynumber", protoent*, (int))                                      \
    X(getservbyname, "getservbyname", servent*, (const char*, const char*))                        \
    X(getservbyport, "getservbyport", servent*, (int, const char*))                                \
    X(gethostname, "gethostname", int, (char*, size_t))                                            \
    X(getaddrinfo, "getaddrinfo", int, (const char*, const char*, const addrinfo*, addrinfo**))    \
    X(freeaddrinfo, "freeaddrinfo", void, (addrinfo*))                                             \
    X(getnameinfo, "getnameinfo", int, (const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int)) \
    X(poll, "poll", int, (pollfd*, nfds_t, int))

// One function pointer per entry, named by its field; nullptr while unresolved.
struct TSocketEntries {
#define HOPCHECK_DECLARE_ENTRY(field, name, result, args) result(*field) args = nullptr;
    HOPCHECK_SOCKET_ENTRIES(HOPCHECK_DECLARE_ENTRY)
#undef HOPCHECK_DECLARE_ENTRY
};

// The resolved entries. Tests may swap one to inject a failure; they do not change while
// any socket exists otherwise.
// Only the Sock* wrappers record the last socket error; an entry of the C library called
// directly sets only errno. Unset again when the last user unloads.
extern TSocketEntries SocketEntries;
// The exported names in resolving order (39).
extern const char* const SocketEntryNames[];
constexpr int SocketEntryCount = 39;

// Module state.
extern const char* const SocketLibraryDefaultName;  // "libc.so.6"
extern std::string IPv6AddOnLibraryName;            // the add-on tried for the name functions
// The loaded socket library and IPv6 add-on; nullptr when not loaded.
extern TLibraryHandle SocketLibraryHandle;
extern TLibraryHandle IPv6AddOnHandle;
// Successful loads not yet matched by an unload.
extern int32_t SocketInterfaceUsers;
// The socket library itself offers getaddrinfo, freeaddrinfo and getnameinfo.
extern bool HasAddrInfoApi;
// Without them there, the add-on supplied all three.
extern bool HasIPv6AddOnApi;
// The process-wide recursive lock over loading and over the classic lookups' shared records.
std::recursive_mutex& SocketApiLock();

// Loads the library (empty name: the default), resolves the entries and sets the flags;
// true when it is (or already was) loaded. Counts one user per true answer.
bool LoadSocketInterface(const std::string& LibraryName);
// Drops one user; at zero both libraries are released. Always true.
bool UnloadSocketInterface();

// Windows Sockets number for an errno value (EPIPE: 10054); an unmapped value comes back
// unchanged.
int MapErrnoToSocketError(int Errno);
// Windows Sockets number for a getaddrinfo / getnameinfo answer (0 stays 0).
int MapAddrInfoError(int Code, int Errno);
// Windows Sockets number for an h_errno value of the classic host lookup.
int MapHostError(int HostErrno);
// Records Code as this thread's last socket error (what WSAGetLastError answers).
void SetSocketError(int Code);

// Wrappers: Windows numbers in, Windows numbers out; -1 (or the invalid handle) with the
// error left for SockLastError on failure. A missing entry fails with 10093.
// This thread's last recorded socket error (WSAGetLastError).
int SockLastError();
// Starts the library (a no-op here that fills Data); answers 0 or the error number itself,
// 10093 when the entry is missing.
int SockStartup(uint16_t Version, TSocketStartupData& Data);
// Ends the library's use; 0 here.
int SockCleanup();
// A new handle (closed on exec) for a Windows family, type and protocol.
int SockSocket(int Family, int Type, int Protocol);
// Closes the handle.
int SockClose(int Handle);
// Binds to Address's significant length.
int SockBind(int Handle, const TSocketAddress& Address);
// Connects to Address; blocks as long as the OS lets it.
int SockConnect(int Handle, const TSocketAddress& Address);
// The handle's local address into Address (cleared first).
int SockLocalName(int Handle, TSocketAddress& Address);
// The peer's address into Address (cleared first).
int SockPeerName(int Handle, TSocketAddress& Address);
// Listens with room for Backlog waiting connections.
int SockListen(int Handle, int Backlog);
// How: 0 no more receives, 1 no more sends, 2 both.
int SockShutdown(int Handle, int How);
// The count sent; a send to a peer that has closed fails with 10054 instead of raising
// SIGPIPE. A negative Length fails with 10014.
int SockSend(int Handle, const void* Buffer, int Length, int Flags);
// The count received, 0 when the peer closed; a negative Length fails with 10014.
int SockRecv(int Handle, void* Buffer, int Length, int Flags);
// Takes at most Length bytes of a stream socket's input and lets the OS drop them, copying
// nothing out; the count dropped, 0 when the peer closed. A negative Length fails with 10014.
int SockRecvDropped(int Handle, int Length);
// One datagram to To; the count sent.
int SockSendTo(int Handle, const void* Buffer, int Length, int Flags, const TSocketAddress& To);
// One datagram; its sender into From (cleared first). The count received.
int SockRecvFrom(int Handle, void* Buffer, int Length, int Flags, TSocketAddress& From);
// Seconds and microseconds; a null time value waits without limit.
struct TTimeValue {
    int32_t Seconds = 0;
    int32_t Microseconds = 0;
};
// Nfds is not used; each set keeps only its ready handles. A handle outside 0..FD_SETSIZE-1
// is refused before the call (10038 when negative, else 10022).
int SockSelect(int Nfds, TSocketSet* Read, TSocketSet* Write, TSocketSet* Except, const TTimeValue* Time);
// Waits for one handle of any number: 1 when it is readable (Write false) or writable, or
// when the system reports an error or a hang-up on it (as select counts those ready); 0
// when Timeout milliseconds pass (-1: no limit); -1 with the error left otherwise (10038
// for a negative handle, 10022 for a Timeout below -1, 10009 for a handle not open).
int SockPoll(int Handle, bool Write, int Timeout);
// FIONREAD (0x4004667F: the bytes waiting into Argument) and FIONBIO (0x8004667E: non-zero
// Argument turns non-blocking mode on); any other command fails with 10022.
int SockIoctl(int Handle, uint32_t Command, uint32_t& Argument);
// Windows level and option numbers (SOL_SOCKET 0xFFFF, SO_LINGER 0x80, ...); SO_LINGER takes
// two 16-bit fields, SO_RCVTIMEO / SO_SNDTIMEO a 32-bit millisecond count.
int SockSetOpt(int Handle, int Level, int Option, const void* Value, int Length);
// Reads an option in the same layouts; Length becomes 4. An unknown level fails with 10022,
// an unknown option at a known level with 10042, a Length below 4 with 10014.
int SockGetOpt(int Handle, int Level, int Option, void* Value, int& Length);
// Byte order conversions; 0 when the entry is missing.
uint32_t SockHtonl(uint32_t Value);
uint16_t SockHtons(uint16_t Value);
uint32_t SockNtohl(uint32_t Value);
uint16_t SockNtohs(uint16_t Value);
// Dotted text to a network-order address; 0xFFFFFFFF when it is no such literal.
uint32_t SockInetAddr(const std::string& Text);
// Network-order address to dotted text; empty when the call answers nothing.
std::string SockInetNtoa(uint32_t AddressNet);
// The classic lookups answer the C library's shared records: hold SocketApiLock while
// calling them and reading the answer.
// The host's record; nullptr with 11001..11004 recorded (a name with a zero byte: 11001).
hostent* SockGetHostByName(const std::string& Name);
// The protocol's record; nullptr with 11004 recorded.
protoent* SockGetProtoByNumber(int Number);
// The service's record for Protocol (empty: any); nullptr with 11004 recorded.
servent* SockGetServByName(const std::string& Name, const std::string& Protocol);
// gethostname into Length bytes of Buffer: 0, or -1 with the error recorded (10014 for no
// buffer); SockHostName is built on it.
int SockGetHostNameRaw(char* Buffer, int Length);
// The local host name: 255-byte buffer, 254 offered; empty when the call fails.
std::string SockHostName();

// One getaddrinfo hint record, in Windows numbers (AI_PASSIVE 1, AI_NUMERICHOST 4).
struct TAddrInfoHints {
    int Flags = 0;
    int Family = 0;
    int SocketType = 0;
    int Protocol = 0;
};
// One entry of a getaddrinfo answer, copied out of the library's list.
struct TAddrInfoEntry {
    int Family = 0;  // 2 or 23 (other families keep the platform's number)
    int SocketType = 0;
    int Protocol = 0;
    int AddressLength = 0;  // the entry's stated length in bytes
    TSocketAddress Address;
};
// getaddrinfo with the list copied out and released; answers 0 or the Windows number (also
// recorded), 10022 for a hint flag with no counterpart here.
int SockGetAddrInfo(const char* Host, const char* Service, const TAddrInfoHints& Hints,
                    std::vector<TAddrInfoEntry>& Entries);
// getnameinfo over Length bytes of Address; Flags in Windows numbers (NI_NUMERICHOST 2,
// NI_NUMERICSERV 8). Host buffer 1025 bytes, service buffer 32.
int SockGetNameInfo(const TSocketAddress& Address, int Length, std::string* Host, std::string* Service, int Flags);

// Empties the set.
void SocketSetClear(TSocketSet& Set);
// Stores the handle when the count is below 64; no test for duplicates.
void SocketSetAdd(int Handle, TSocketSet& Set);

}  // namespace hopcheck
