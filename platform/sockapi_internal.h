// SPDX-License-Identifier: MIT
// Pieces the binding's source files share: the Windows-only shims, the family and address
// conversions at the platform boundary, and the error recording after a failing call.
#pragma once

#include <sys/socket.h>

#include "platform/sockapi.h"
#include "platform/sockerrors.h"

namespace hopcheck::sockapi_detail {

// Sets every unset Windows-only entry (WSAIoctl, __WSAFDIsSet, closesocket, ioctlsocket,
// WSAGetLastError, WSAStartup, WSACleanup) to this module's shim.
void FillShims(TSocketEntries& Entries);

// The platform's family number for a Windows one (23 -> AF_INET6); others unchanged.
int PlatformFamily(int WindowsFamily);
// The Windows family number for a platform one (AF_INET6 -> 23); others unchanged.
int WindowsFamily(int PlatformFamily);

// Copies the 28 bytes of Address into Out with the family translated; answers
// AddressLength(Address), so an unknown family gives a length of 0.
socklen_t ToPlatformAddress(const TSocketAddress& Address, sockaddr_storage& Out);
// Clears Address and fills it with up to 28 bytes of the platform record (Length bytes),
// family translated.
void FromPlatformAddress(const sockaddr_storage& In, socklen_t Length, TSocketAddress& Address);

// Records the Windows number for errno value Errno as this thread's last socket error.
void RecordErrno(int Errno);
// This thread's last socket error, as recorded.
int LastSocketErrorValue();

// True (with 10093 recorded) when an entry is unset: the wrapper must not call it.
template <class TFunction>
inline bool EntryMissing(TFunction* Entry) {
    if (Entry != nullptr) return false;
    SetSocketError(SE_NotInitialised);
    return true;
}

}  // namespace hopcheck::sockapi_detail
