// SPDX-License-Identifier: MIT
// The Windows Sockets error numbers the layers record, each named once with its text, in
// one list sorted by number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hopcheck {

// Name, number, text: expanded into the enumeration and the text table below, so a number
// and its text cannot drift apart. Keep the rows in ascending order of number. 10120 and
// 10121 are this program's own: a response whose framing breaks the HTTP/1.x rules, and
// bytes a proxy sent on a plain connection after its reply, before any request went out.
#define HOPCHECK_SOCKET_ERRORS(X)                                                  \
    X(SE_Interrupted, 10004, "Interrupted system call")                            \
    X(SE_BadHandle, 10009, "Bad file number")                                      \
    X(SE_PermissionDenied, 10013, "Permission denied")                             \
    X(SE_BadAddress, 10014, "Bad address")                                         \
    X(SE_InvalidArgument, 10022, "Invalid argument")                               \
    X(SE_TooManyOpenFiles, 10024, "Too many open files")                           \
    X(SE_WouldBlock, 10035, "Operation would block")                               \
    X(SE_InProgress, 10036, "Operation now in progress")                           \
    X(SE_AlreadyInProgress, 10037, "Operation already in progress")                \
    X(SE_NotSocket, 10038, "Socket operation on nonsocket")                        \
    X(SE_DestinationRequired, 10039, "Destination address required")              \
    X(SE_MessageTooLong, 10040, "Message too long")                                \
    X(SE_WrongProtocolType, 10041, "Protocol wrong type for Socket")               \
    X(SE_NoProtocolOption, 10042, "Protocol not available")                        \
    X(SE_ProtocolNotSupported, 10043, "Protocol not supported")                    \
    X(SE_SocketTypeNotSupported, 10044, "Socket not supported")                    \
    X(SE_OperationNotSupported, 10045, "Operation not supported on Socket")        \
    X(SE_ProtocolFamilyNotSupported, 10046, "Protocol family not supported")       \
    X(SE_AddressFamilyNotSupported, 10047, "Address family not supported")         \
    X(SE_AddressInUse, 10048, "Address already in use")                            \
    X(SE_AddressNotAvailable, 10049, "Can't assign requested address")             \
    X(SE_NetworkDown, 10050, "Network is down")                                    \
    X(SE_NetworkUnreachable, 10051, "Network is unreachable")                      \
    X(SE_NetworkReset, 10052, "Network dropped connection on reset")               \
    X(SE_ConnectionAborted, 10053, "Software caused connection abort")             \
    X(SE_ConnectionReset, 10054, "Connection reset by peer")                       \
    X(SE_NoBufferSpace, 10055, "No Buffer space available")                        \
    X(SE_AlreadyConnected, 10056, "Socket is already connected")                   \
    X(SE_NotConnected, 10057, "Socket is not connected")                           \
    X(SE_ShutDown, 10058, "Can't send after Socket shutdown")                      \
    X(SE_TooManyReferences, 10059, "Too many references:can't splice")             \
    X(SE_TimedOut, 10060, "Connection timed out")                                  \
    X(SE_ConnectionRefused, 10061, "Connection refused")                           \
    X(SE_SymbolicLinkLoop, 10062, "Too many levels of symbolic links")             \
    X(SE_NameTooLong, 10063, "File name is too long")                              \
    X(SE_HostDown, 10064, "Host is down")                                          \
    X(SE_HostUnreachable, 10065, "No route to host")                               \
    X(SE_DirectoryNotEmpty, 10066, "Directory is not empty")                       \
    X(SE_TooManyProcesses, 10067, "Too many processes")                            \
    X(SE_TooManyUsers, 10068, "Too many users")                                    \
    X(SE_DiskQuotaExceeded, 10069, "Disk quota exceeded")                          \
    X(SE_StaleHandle, 10070, "Stale NFS file handle")                              \
    X(SE_RemotePathTooDeep, 10071, "Too many levels of remote in path")            \
    X(SE_SystemNotReady, 10091, "Network subsystem is unusable")                   \
    X(SE_VersionNotSupported, 10092, "Winsock DLL cannot support this application") \
    X(SE_NotInitialised, 10093, "Winsock not initialized")                         \
    X(SE_Disconnecting, 10101, "Disconnect")                                       \
    X(SE_TypeNotFound, 10109, "Class type not found")                              \
    X(SE_MalformedResponse, 10120, "Malformed HTTP response")                      \
    X(SE_BytesBeforeRequest, 10121, "Proxy sent bytes before the request")         \
    X(SE_HostNotFound, 11001, "Host not found")                                    \
    X(SE_TryAgain, 11002, "Non authoritative - host not found")                    \
    X(SE_NoRecovery, 11003, "Non recoverable error")                               \
    X(SE_NoData, 11004, "Valid name, no data record of requested type")

// The Windows Sockets error numbers by name; an unscoped enumeration, so a name stands
// wherever an error code (int32_t) is expected.
enum TSocketErrorCode : int32_t {
#define HOPCHECK_SOCKET_ERROR_NAME(Name, Number, Text) Name = Number,
    HOPCHECK_SOCKET_ERRORS(HOPCHECK_SOCKET_ERROR_NAME)
#undef HOPCHECK_SOCKET_ERROR_NAME
};

// One row of the text table: a number and its description.
struct TSocketErrorText {
    int32_t Code;
    const char* Text;
};

// Every named number with its text, in ascending order of number.
inline constexpr TSocketErrorText SocketErrorTexts[] = {
#define HOPCHECK_SOCKET_ERROR_ROW(Name, Number, Text) {Name, Text},
    HOPCHECK_SOCKET_ERRORS(HOPCHECK_SOCKET_ERROR_ROW)
#undef HOPCHECK_SOCKET_ERROR_ROW
};

// The text of Code from the table; nullptr for a number the table does not list.
const char* SocketErrorText(int32_t Code);

}  // namespace hopcheck
