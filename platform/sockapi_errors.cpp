// SPDX-License-Identifier: MIT
// Socket interface binding: the platform's error numbers mapped onto the Windows Sockets
// numbers, and this thread's last socket error.
#include <netdb.h>

#include <cerrno>

#include "platform/sockapi.h"
#include "platform/sockapi_internal.h"
#include "platform/sockerrors.h"

namespace hopcheck {

namespace {

// Turns errno, getaddrinfo and h_errno results into Windows Sockets numbers and keeps the last
// recorded one for each thread. The three Map functions only compute a number; the caller stores
// it with SetSocketError, while RecordErrno maps and stores an errno value in one step.
// SockLastError is the reading side. Because the slot is thread-local it needs no lock, and a
// failure on one thread does not show up on another.
thread_local int t_lastSocketError = 0;

struct TErrnoPair {
    int Errno;
    int Code;
};

// EAGAIN and EWOULDBLOCK (and EOPNOTSUPP / ENOTSUP) share a value here; a table keeps
// both spellings without duplicate case labels.
const TErrnoPair kErrnoTable[] = {
    {EINTR, SE_Interrupted},
    {EBADF, SE_BadHandle},
    {EACCES, SE_PermissionDenied},
    {EFAULT, SE_BadAddress},
    {EINVAL, SE_InvalidArgument},
    {EMFILE, SE_TooManyOpenFiles},
    {EAGAIN, SE_WouldBlock},
    {EWOULDBLOCK, SE_WouldBlock},
    {EINPROGRESS, SE_InProgress},
    {EALREADY, SE_AlreadyInProgress},
    {ENOTSOCK, SE_NotSocket},
    {EDESTADDRREQ, SE_DestinationRequired},
    {EMSGSIZE, SE_MessageTooLong},
    {EPROTOTYPE, SE_WrongProtocolType},
    {ENOPROTOOPT, SE_NoProtocolOption},
    {EPROTONOSUPPORT, SE_ProtocolNotSupported},
    {ESOCKTNOSUPPORT, SE_SocketTypeNotSupported},
    {EOPNOTSUPP, SE_OperationNotSupported},
    {EPFNOSUPPORT, SE_ProtocolFamilyNotSupported},
    {EAFNOSUPPORT, SE_AddressFamilyNotSupported},
    {EADDRINUSE, SE_AddressInUse},
    {EADDRNOTAVAIL, SE_AddressNotAvailable},
    {ENETDOWN, SE_NetworkDown},
    {ENETUNREACH, SE_NetworkUnreachable},
    {ENETRESET, SE_NetworkReset},
    {ECONNABORTED, SE_ConnectionAborted},
    {ECONNRESET, SE_ConnectionReset},
    {EPIPE, SE_ConnectionReset},
    {ENOBUFS, SE_NoBufferSpace},
    {EISCONN, SE_AlreadyConnected},
    {ENOTCONN, SE_NotConnected},
    {ESHUTDOWN, SE_ShutDown},
    {ETOOMANYREFS, SE_TooManyReferences},
    {ETIMEDOUT, SE_TimedOut},
    {ECONNREFUSED, SE_ConnectionRefused},
    {ELOOP, SE_SymbolicLinkLoop},
    {ENAMETOOLONG, SE_NameTooLong},
    {EHOSTDOWN, SE_HostDown},
    {EHOSTUNREACH, SE_HostUnreachable},
    {ENOTEMPTY, SE_DirectoryNotEmpty},
    {EUSERS, SE_TooManyUsers},
    {EDQUOT, SE_DiskQuotaExceeded},
    {ESTALE, SE_StaleHandle},
    {EREMOTE, SE_RemotePathTooDeep},
};

}  // namespace

int MapErrnoToSocketError(int Errno) {
    // The first match wins, so the repeated EAGAIN / EWOULDBLOCK value is harmless: both rows give
    // the same code. EPIPE and ECONNRESET both become 10054, so the mapping cannot be reversed.
    for (const TErrnoPair& pair : kErrnoTable)
        if (pair.Errno == Errno) return pair.Code;
    // ENOENT (2), for example, has no row and comes back as 2, so callers can see numbers outside
    // the Windows range.
    return Errno;
}

// Errno matters only for EAI_SYSTEM and must be saved straight after the lookup, as
// SockGetAddrInfo and SockGetNameInfo do.
int MapAddrInfoError(int Code, int Errno) {
    switch (Code) {
        case 0: return 0;
        case EAI_NONAME: return SE_HostNotFound;
        case EAI_AGAIN: return SE_TryAgain;
        case EAI_FAIL: return SE_NoRecovery;
        case EAI_NODATA: return SE_NoData;
        case EAI_ADDRFAMILY: return SE_NoData;
        case EAI_FAMILY: return SE_AddressFamilyNotSupported;
        case EAI_SOCKTYPE: return SE_SocketTypeNotSupported;
        case EAI_BADFLAGS: return SE_InvalidArgument;
        case EAI_SERVICE: return SE_TypeNotFound;  // the service is unknown
        case EAI_MEMORY: return SE_NoBufferSpace;
        case EAI_OVERFLOW: return SE_BadAddress;  // an answer longer than the buffer offered
        // With Errno 0 the mapping would answer 0, which callers take as success, so a failure
        // without a cause becomes SE_NoRecovery.
        case EAI_SYSTEM: return Errno != 0 ? MapErrnoToSocketError(Errno) : SE_NoRecovery;
        default: return SE_NoRecovery;
    }
}

// Takes h_errno, whose small values overlap errno's; the two must not be mixed. The default keeps
// the answer non-zero even for 0.
int MapHostError(int HostErrno) {
    switch (HostErrno) {
        case HOST_NOT_FOUND: return SE_HostNotFound;
        case TRY_AGAIN: return SE_TryAgain;
        case NO_RECOVERY: return SE_NoRecovery;
        case NO_DATA: return SE_NoData;
        default: return SE_NoRecovery;
    }
}

void SetSocketError(int Code) { t_lastSocketError = Code; }

namespace sockapi_detail {

void RecordErrno(int Errno) { SetSocketError(MapErrnoToSocketError(Errno)); }

int LastSocketErrorValue() { return t_lastSocketError; }

}  // namespace sockapi_detail

int SockLastError() {
    // The entry is unset before loading and after the last unload; the fallback still lets a
    // caller read the 10093 that EntryMissing recorded.
    if (SocketEntries.WSAGetLastError != nullptr) return SocketEntries.WSAGetLastError();
    return t_lastSocketError;
}

}  // namespace hopcheck
