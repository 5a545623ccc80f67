// SPDX-License-Identifier: MIT
// Socket interface binding: the entries the C library has no function for, written here
// so that they speak the Windows Sockets numbers.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sockapi.h"
#include "platform/sockapi_internal.h"
#include "platform/sockoptions.h"

namespace hopcheck {

namespace {

using namespace sockapi_detail;

constexpr uint16_t kOfferedVersion = 0x0202;  // 2.2

// No caller needs the extended control calls.
int ShimWSAIoctl(int, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t* BytesReturned, void*, void*) {
    if (BytesReturned != nullptr) *BytesReturned = 0;
    SetSocketError(SE_OperationNotSupported);
    return -1;
}

// Non-zero when Handle is one of the set's stored handles.
int ShimFDIsSet(int Handle, TSocketSet* Set) {
    if (Set == nullptr) return 0;
    const uint32_t count = std::min<uint32_t>(Set->Count, 64);
    for (uint32_t i = 0; i < count; ++i)
        if (Set->Handles[i] == Handle) return 1;
    return 0;
}

int ShimCloseSocket(int Handle) {
    if (::close(Handle) == 0) return 0;
    RecordErrno(errno);
    return -1;
}

// FIONREAD answers the bytes waiting; FIONBIO switches non-blocking mode (non-zero = on).
int ShimIoctlSocket(int Handle, uint32_t Command, uint32_t* Argument) {
    if (Argument == nullptr) {
        SetSocketError(SE_BadAddress);
        return -1;
    }
    int value = 0;
    int result = -1;
    if (Command == CommandPendingBytes) {
        result = ::ioctl(Handle, FIONREAD, &value);
        if (result == 0) *Argument = static_cast<uint32_t>(value < 0 ? 0 : value);
    } else if (Command == CommandNonBlocking) {
        value = *Argument != 0 ? 1 : 0;
        result = ::ioctl(Handle, FIONBIO, &value);
    } else {
        SetSocketError(SE_InvalidArgument);
        return -1;
    }
    if (result != 0) {
        RecordErrno(errno);
        return -1;
    }
    return 0;
}

int ShimWSAGetLastError() { return LastSocketErrorValue(); }

void CopyText(char* Target, size_t Size, const char* Text) {
    std::strncpy(Target, Text, Size - 1);
    Target[Size - 1] = '\0';
}

// Nothing to start on this platform; fills the record and answers 0 (or 10014 for none).
int ShimWSAStartup(uint16_t Requested, TSocketStartupData* Data) {
    if (Data == nullptr) return SE_BadAddress;
    Data->Version = std::min<uint16_t>(Requested, kOfferedVersion);
    Data->HighVersion = kOfferedVersion;
    CopyText(Data->Description, sizeof Data->Description, "hopcheck socket binding over the C library");
    CopyText(Data->SystemStatus, sizeof Data->SystemStatus, "Running");
    return 0;
}

int ShimWSACleanup() { return 0; }

}  // namespace

namespace sockapi_detail {

void FillShims(TSocketEntries& Entries) {
    if (Entries.WSAIoctl == nullptr) Entries.WSAIoctl = ShimWSAIoctl;
    if (Entries.WSAFDIsSet == nullptr) Entries.WSAFDIsSet = ShimFDIsSet;
    if (Entries.closesocket == nullptr) Entries.closesocket = ShimCloseSocket;
    if (Entries.ioctlsocket == nullptr) Entries.ioctlsocket = ShimIoctlSocket;
    if (Entries.WSAGetLastError == nullptr) Entries.WSAGetLastError = ShimWSAGetLastError;
    if (Entries.WSAStartup == nullptr) Entries.WSAStartup = ShimWSAStartup;
    if (Entries.WSACleanup == nullptr) Entries.WSACleanup = ShimWSACleanup;
}

}  // namespace sockapi_detail

}  // namespace hopcheck
