// Socket interface binding: the platform's error numbers mapped onto the Windows Sockets
// numbers, and this thread's last socket error.
#include <netdb.h>

#include <cerrno>

#include "platform/sockapi.h"
#include "platform/sockapi_internal.h"

namespace hopcheck {

namespace {

thread_local int t_lastSocketError = 0;

struct TErrnoPair {
    int Errno;
    int Code;
};

// EAGAIN and EWOULDBLOCK (and EOPNOTSUPP / ENOTSUP) share a value here; a table keeps
// both spellings without duplicate case labels.
const TErrnoPair kErrnoTable[] = {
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
};

}  // namespace

int MapErrnoToSocketError(int Errno) {
    for (const TErrnoPair& pair : kErrnoTable)
        if (pair.Errno == Errno) return pair.Code;
    return Errno;
}

int MapAddrInfoError(int Code, int Errno) {
    switch (Code) {
        case 0: return 0;
        case EAI_NONAME: return 11001;
        case EAI_AGAIN: return 11002;
        case EAI_FAIL: return 11003;
        case EAI_NODATA: return 11004;
        case EAI_ADDRFAMILY: return 11004;
        case EAI_FAMILY: return 10047;
        case EAI_SOCKTYPE: return 10044;
        case EAI_BADFLAGS: return 10022;
        case EAI_SERVICE: return 10109;  // "class type not found", the service is unknown
        case EAI_MEMORY: return 10055;
        case EAI_OVERFLOW: return 10014;  // an answer longer than the buffer offered
        case EAI_SYSTEM: return Errno != 0 ? MapErrnoToSocketError(Errno) : 11003;
        default: return 11003;
    }
}

int MapHostError(int HostErrno) {
    switch (HostErrno) {
        case HOST_NOT_FOUND: return 11001;
        case TRY_AGAIN: return 11002;
        case NO_RECOVERY: return 11003;
        case NO_DATA: return 11004;
        default: return 11003;
    }
}

void SetSocketError(int Code) { t_lastSocketError = Code; }

namespace sockapi_detail {

void RecordErrno(int Errno) { SetSocketError(MapErrnoToSocketError(Errno)); }

int LastSocketErrorValue() { return t_lastSocketError; }

}  // namespace sockapi_detail

int SockLastError() {
    if (SocketEntries.WSAGetLastError != nullptr) return SocketEntries.WSAGetLastError();
    return t_lastSocketError;
}

}  // namespace hopcheck
