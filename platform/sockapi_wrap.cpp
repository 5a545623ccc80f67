// SPDX-License-Identifier: MIT
// Socket interface binding: the wrappers for handles, addresses, transfers, select and the
// control calls, translating Windows numbers at the platform boundary.
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sockapi.h"
#include "platform/sockapi_internal.h"

namespace hopcheck {

using namespace sockapi_detail;

namespace sockapi_detail {

// Only the IPv6 number is translated. Any other family passes through unchanged, leaving the
// platform call to accept or refuse it.
int PlatformFamily(int Family) { return Family == AF_IPV6 ? AF_INET6 : Family; }
int WindowsFamily(int Family) { return Family == AF_INET6 ? AF_IPV6 : Family; }

// The whole record is copied first and the family overwritten afterwards, because the copied bytes
// still hold the Windows number. The result is the length from AddressLength, not the 28 bytes
// copied, and is what the platform call must be given.
socklen_t ToPlatformAddress(const TSocketAddress& Address, sockaddr_storage& Out) {
    static_assert(sizeof(sockaddr_in6) == sizeof(TSocketAddress), "the IPv6 record fills the 28 bytes");
    std::memset(&Out, 0, sizeof Out);
    std::memcpy(&Out, &Address, sizeof Address);
    Out.ss_family = static_cast<sa_family_t>(PlatformFamily(Address.Family));
    return static_cast<socklen_t>(AddressLength(Address));
}

// Clearing first means a short platform answer leaves the remaining fields cleared. The copy is
// capped at the size of Address, so a larger Length cannot write past it.
void FromPlatformAddress(const sockaddr_storage& In, socklen_t Length, TSocketAddress& Address) {
    Address.Clear();
    const size_t n = std::min<size_t>(Length, sizeof Address);
    std::memcpy(static_cast<void*>(&Address), &In, n);
    // The family is replaced after the copy, and only if the answer was long enough to contain
    // one. With a Length of 0 the address stays as Clear left it.
    if (n >= sizeof(sa_family_t)) Address.Family = static_cast<uint16_t>(WindowsFamily(In.ss_family));
}

}  // namespace sockapi_detail

namespace {

sockaddr* AsAddress(sockaddr_storage& S) { return reinterpret_cast<sockaddr*>(&S); }

// Result of an errno-reporting entry: on failure the Windows number is recorded.
template <class T>
T Checked(T Result) {
    // errno is read before another library call can change it, so the entry's call is passed
    // directly as the argument. Zero is not a failure: it is also what a receive answers at the
    // end of a stream.
    if (Result < 0) RecordErrno(errno);
    return Result;
}

// Address is cleared before the first check, so a failed call never leaves an earlier endpoint in
// it.
int EndpointName(int Handle, TSocketAddress& Address,
                 int (*Entry)(int, sockaddr*, socklen_t*)) {
    Address.Clear();
    if (EntryMissing(Entry)) return -1;
    sockaddr_storage s{};
    // Offers only 28 bytes although s is larger. The platform may report the full length of an
    // address it truncated, so len is capped again below: a reported 110 is used as 28.
    socklen_t len = sizeof(TSocketAddress);
    const int result = Checked(Entry(Handle, AsAddress(s), &len));
    if (result == 0) FromPlatformAddress(s, std::min<socklen_t>(len, sizeof(TSocketAddress)), Address);
    return result;
}

// Must run before the cast to size_t, where -1 would become the largest possible size. Zero is
// accepted. Callers test EntryMissing first, so a missing entry is reported ahead of a bad length.
bool BadLength(int Length) {
    if (Length >= 0) return false;
    SetSocketError(SE_BadAddress);
    return true;
}

}  // namespace

int SockStartup(uint16_t Version, TSocketStartupData& Data) {
    // The code is the return value and nothing is recorded here, so callers test for non-zero
    // instead of -1.
    if (SocketEntries.WSAStartup == nullptr) return SE_NotInitialised;  // answers its code
    return SocketEntries.WSAStartup(Version, &Data);
}

int SockCleanup() {
    if (EntryMissing(SocketEntries.WSACleanup)) return -1;
    return SocketEntries.WSACleanup();
}

int SockSocket(int Family, int Type, int Protocol) {
    if (EntryMissing(SocketEntries.socket)) return -1;
    // SOCK_CLOEXEC is set as the socket is created, leaving no moment in which another thread's
    // fork and exec could inherit the handle. Type and Protocol are passed with their numbers
    // untranslated.
    return Checked(SocketEntries.socket(PlatformFamily(Family), Type | SOCK_CLOEXEC, Protocol));
}

int SockClose(int Handle) {
    if (EntryMissing(SocketEntries.closesocket)) return -1;
    return SocketEntries.closesocket(Handle);  // a shim: records its own error
}

int SockBind(int Handle, const TSocketAddress& Address) {
    if (EntryMissing(SocketEntries.bind)) return -1;
    // Left uninitialised on purpose: ToPlatformAddress zeroes the whole storage before filling it.
    sockaddr_storage s;
    const socklen_t len = ToPlatformAddress(Address, s);
    return Checked(SocketEntries.bind(Handle, AsAddress(s), len));
}

int SockConnect(int Handle, const TSocketAddress& Address) {
    if (EntryMissing(SocketEntries.connect)) return -1;
    sockaddr_storage s;
    const socklen_t len = ToPlatformAddress(Address, s);
    // On a non-blocking socket a connection that has merely started also returns -1, with the
    // number for EINPROGRESS recorded, so the recorded error decides whether the attempt really
    // failed.
    return Checked(SocketEntries.connect(Handle, AsAddress(s), len));
}

int SockLocalName(int Handle, TSocketAddress& Address) {
    return EndpointName(Handle, Address, SocketEntries.getsockname);
}

int SockPeerName(int Handle, TSocketAddress& Address) {
    return EndpointName(Handle, Address, SocketEntries.getpeername);
}

int SockListen(int Handle, int Backlog) {
    if (EntryMissing(SocketEntries.listen)) return -1;
    return Checked(SocketEntries.listen(Handle, Backlog));
}

// 0 receive, 1 send, 2 both: the same numbers on both sides.
int SockShutdown(int Handle, int How) {
    if (EntryMissing(SocketEntries.shutdown)) return -1;
    return Checked(SocketEntries.shutdown(Handle, How));
}

// A send to a connection the peer has closed answers 10054 instead of raising SIGPIPE.
int SockSend(int Handle, const void* Buffer, int Length, int Flags) {
    if (EntryMissing(SocketEntries.send) || BadLength(Length)) return -1;
    // The count cannot exceed Length, itself an int, so narrowing loses nothing. It may be smaller
    // than Length, and the caller then has to send the rest.
    return static_cast<int>(Checked(SocketEntries.send(Handle, Buffer, static_cast<size_t>(Length), Flags | MSG_NOSIGNAL)));
}

int SockRecv(int Handle, void* Buffer, int Length, int Flags) {
    if (EntryMissing(SocketEntries.recv) || BadLength(Length)) return -1;
    return static_cast<int>(Checked(SocketEntries.recv(Handle, Buffer, static_cast<size_t>(Length), Flags)));
}

// Answers how many bytes were dropped, which may be fewer than Length, so a caller discarding a
// fixed amount repeats with the remainder. Zero for a positive Length means the stream has ended.
int SockRecvDropped(int Handle, int Length) {
    if (EntryMissing(SocketEntries.recv) || BadLength(Length)) return -1;
    // On a stream socket MSG_TRUNC drops the bytes instead of copying them to a buffer.
    return static_cast<int>(Checked(SocketEntries.recv(Handle, nullptr, static_cast<size_t>(Length), MSG_TRUNC)));
}

int SockSendTo(int Handle, const void* Buffer, int Length, int Flags, const TSocketAddress& To) {
    if (EntryMissing(SocketEntries.sendto) || BadLength(Length)) return -1;
    sockaddr_storage s;
    const socklen_t len = ToPlatformAddress(To, s);
    return static_cast<int>(Checked(SocketEntries.sendto(Handle, Buffer, static_cast<size_t>(Length), Flags | MSG_NOSIGNAL, AsAddress(s), len)));
}

int SockRecvFrom(int Handle, void* Buffer, int Length, int Flags, TSocketAddress& From) {
    From.Clear();
    if (EntryMissing(SocketEntries.recvfrom) || BadLength(Length)) return -1;
    sockaddr_storage s{};
    socklen_t len = sizeof(TSocketAddress);
    const int result = static_cast<int>(
        Checked(SocketEntries.recvfrom(Handle, Buffer, static_cast<size_t>(Length), Flags, AsAddress(s), &len)));
    // Zero counts as success here, because an empty datagram still has a sender.
    if (result >= 0) FromPlatformAddress(s, std::min<socklen_t>(len, sizeof(TSocketAddress)), From);
    return result;
}

// Nfds is ignored (as on Windows): the highest stored handle decides. A handle that fd_set
// cannot hold (negative, or FD_SETSIZE and above) is refused before any bit is set. On
// success each set keeps only its ready handles, in their order, each once.
int SockSelect(int /*Nfds*/, TSocketSet* Read, TSocketSet* Write, TSocketSet* Except, const TTimeValue* Time) {
    if (EntryMissing(SocketEntries.select)) return -1;
    TSocketSet* sets[3] = {Read, Write, Except};
    // Only the sets the caller passed are zeroed and filled. The others stay uninitialised, and
    // their null pointers keep select and the loop below from reading them.
    fd_set platform[3];
    fd_set* pointers[3] = {nullptr, nullptr, nullptr};
    int highest = -1;
    for (int i = 0; i < 3; ++i) {
        if (sets[i] == nullptr) continue;
        if (sets[i]->Count > 64) {
            SetSocketError(SE_InvalidArgument);
            return -1;
        }
        FD_ZERO(&platform[i]);
        for (uint32_t j = 0; j < sets[i]->Count; ++j) {
            const int handle = sets[i]->Handles[j];
            if (handle < 0) {
                SetSocketError(SE_NotSocket);
                return -1;
            }
            // FD_SET does not check its range, so a handle this large would write outside the
            // bitmap. All refusals happen while only local copies have changed, leaving the
            // caller's sets intact.
            if (handle >= FD_SETSIZE) {
                SetSocketError(SE_InvalidArgument);
                return -1;
            }
            FD_SET(handle, &platform[i]);
            highest = std::max(highest, handle);
        }
        pointers[i] = &platform[i];
    }
    timeval tv{};
    timeval* tvp = nullptr;
    if (Time != nullptr) {
        // The platform may write the remaining time back, so it gets a copy. A null Time waits
        // without limit, while a zero time returns at once.
        tv.tv_sec = Time->Seconds;
        tv.tv_usec = Time->Microseconds;
        tvp = &tv;
    }
    // select wants one more than the highest handle: 3 and 7 give 8. With no handles at all it
    // gets 0 and simply waits out the time.
    const int result = Checked(SocketEntries.select(highest + 1, pointers[0], pointers[1], pointers[2], tvp));
    if (result < 0) return result;
    for (int i = 0; i < 3; ++i) {
        if (sets[i] == nullptr) continue;
        // The rebuild relies on a new TSocketSet starting with a Count of zero. If a set holds {5,
        // 9, 5} and only 5 is ready, the first 5 is stored and its bit cleared, so 9 and the
        // second 5 are skipped. After a timeout every passed set ends up empty.
        TSocketSet ready;
        for (uint32_t j = 0; j < sets[i]->Count; ++j) {
            const int handle = sets[i]->Handles[j];
            if (!FD_ISSET(handle, &platform[i])) continue;
            FD_CLR(handle, &platform[i]);  // a duplicate is kept once
            ready.Handles[ready.Count++] = handle;
        }
        *sets[i] = ready;
    }
    // Counts ready bits over all sets, so a handle ready for both reading and writing counts
    // twice.
    return result;
}

// Answers 1 when ready, 0 when Timeout milliseconds pass and -1 on failure; a Timeout of -1 waits
// without limit.
int SockPoll(int Handle, bool Write, int Timeout) {
    if (EntryMissing(SocketEntries.poll)) return -1;
    // poll skips negative descriptors without an error, so without this check the call would just
    // wait out its timeout.
    if (Handle < 0) {
        SetSocketError(SE_NotSocket);
        return -1;
    }
    if (Timeout < -1) {
        SetSocketError(SE_InvalidArgument);
        return -1;
    }
    pollfd entry{Handle, static_cast<short>(Write ? POLLOUT : POLLIN), 0};
    const int result = Checked(SocketEntries.poll(&entry, 1, Timeout));
    if (result <= 0) return result;
    // poll reports a closed handle as a ready entry and leaves errno alone, so EBADF is supplied
    // by hand.
    if ((entry.revents & POLLNVAL) != 0) {
        RecordErrno(EBADF);
        return -1;
    }
    // An error or hang-up on the socket also counts as ready; the transfer that follows then
    // reports the cause.
    return 1;
}

int SockIoctl(int Handle, uint32_t Command, uint32_t& Argument) {
    if (EntryMissing(SocketEntries.ioctlsocket)) return -1;
    // Argument works both ways: the non-blocking command reads it, and the pending-bytes command
    // writes its answer there.
    return SocketEntries.ioctlsocket(Handle, Command, &Argument);  // a shim: records its own error
}

uint32_t SockHtonl(uint32_t Value) {
    // 0 is also the correct conversion of 0, so only the recorded error tells a missing entry
    // apart. The same holds for the three conversions below.
    if (EntryMissing(SocketEntries.htonl)) return 0;
    return (SocketEntries.htonl)(Value);  // may be a macro name too
}

uint16_t SockHtons(uint16_t Value) {
    if (EntryMissing(SocketEntries.htons)) return 0;
    return (SocketEntries.htons)(Value);  // may be a macro name too
}

uint32_t SockNtohl(uint32_t Value) {
    if (EntryMissing(SocketEntries.ntohl)) return 0;
    return (SocketEntries.ntohl)(Value);  // may be a macro name too
}

uint16_t SockNtohs(uint16_t Value) {
    if (EntryMissing(SocketEntries.ntohs)) return 0;
    return (SocketEntries.ntohs)(Value);  // may be a macro name too
}

}  // namespace hopcheck
