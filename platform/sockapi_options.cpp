// SPDX-License-Identifier: MIT
// Socket interface binding: socket options in Windows level / option numbers and value
// layouts, translated to the platform's.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "platform/sockapi.h"
#include "platform/sockapi_internal.h"
#include "platform/sockoptions.h"

namespace hopcheck {

using namespace sockapi_detail;

namespace {

// How the 4-byte Windows value is laid out.
enum class TValueForm {
    Integer,       // a 32-bit int on both sides
    Linger,        // two uint16 (on/off, seconds) <-> struct linger
    Milliseconds,  // a 32-bit millisecond count <-> struct timeval
    ErrorNumber,   // read only: the pending errno, answered as a Windows number
};

// The Windows pair is the search key and the platform pair is what the entry receives. Form picks
// the conversion in both SockSetOpt and SockGetOpt, so an option whose value fits an existing form
// needs only a row.
struct TOptionRow {
    int WinLevel;
    int WinOption;
    int Level;
    int Option;
    TValueForm Form;
};

// Each Windows level and option pair must appear once, because FindOption takes the first match. A
// level counts as known only through a row that names it, and OptionUnicastHops appears under two
// levels, so the option number alone does not identify a row.
const TOptionRow kOptions[] = {
    {LevelSocket, OptionReuseAddress, SOL_SOCKET, SO_REUSEADDR, TValueForm::Integer},
    {LevelSocket, OptionKeepAlive, SOL_SOCKET, SO_KEEPALIVE, TValueForm::Integer},
    {LevelSocket, OptionBroadcast, SOL_SOCKET, SO_BROADCAST, TValueForm::Integer},
    {LevelSocket, OptionLinger, SOL_SOCKET, SO_LINGER, TValueForm::Linger},
    {LevelSocket, OptionSendBuffer, SOL_SOCKET, SO_SNDBUF, TValueForm::Integer},
    {LevelSocket, OptionRecvBuffer, SOL_SOCKET, SO_RCVBUF, TValueForm::Integer},
    {LevelSocket, OptionSendTimeout, SOL_SOCKET, SO_SNDTIMEO, TValueForm::Milliseconds},
    {LevelSocket, OptionRecvTimeout, SOL_SOCKET, SO_RCVTIMEO, TValueForm::Milliseconds},
    {LevelSocket, OptionError, SOL_SOCKET, SO_ERROR, TValueForm::ErrorNumber},
    {LevelSocket, OptionType, SOL_SOCKET, SO_TYPE, TValueForm::Integer},
    {LevelIPv4, OptionUnicastHops, IPPROTO_IP, IP_TTL, TValueForm::Integer},
    {LevelIPv4, OptionMulticastHops, IPPROTO_IP, IP_MULTICAST_TTL, TValueForm::Integer},
    {LevelIPv4, OptionMulticastLoop, IPPROTO_IP, IP_MULTICAST_LOOP, TValueForm::Integer},
    {LevelTcp, OptionNoDelay, IPPROTO_TCP, TCP_NODELAY, TValueForm::Integer},
    {LevelIPv6, OptionUnicastHops, IPPROTO_IPV6, IPV6_UNICAST_HOPS, TValueForm::Integer},
    {LevelIPv6, OptionMulticastHops, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, TValueForm::Integer},
    {LevelIPv6, OptionMulticastLoop, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, TValueForm::Integer},
    {LevelIPv6, OptionIPv6Only, IPPROTO_IPV6, IPV6_V6ONLY, TValueForm::Integer},
};

// The row for a Windows level and option; nullptr with 10022 (unknown level) or 10042
// (unknown option at a known level) recorded.
const TOptionRow* FindOption(int Level, int Option) {
    bool levelKnown = false;
    for (const TOptionRow& row : kOptions) {
        // Passing this test even once marks the level as known. At LevelTcp, for example, an
        // option other than OptionNoDelay ends the loop with levelKnown set and records 10042,
        // while a level in no row records 10022.
        if (row.WinLevel != Level) continue;
        levelKnown = true;
        if (row.WinOption == Option) return &row;
    }
    SetSocketError(levelKnown ? SE_NoProtocolOption : SE_InvalidArgument);
    return nullptr;
}

// Every form takes four bytes on the Windows side: one 32-bit number or two uint16. It is the
// least Length accepted in both directions and the exact size SockGetOpt writes.
constexpr int kValueSize = 4;

int Fault() {
    SetSocketError(SE_BadAddress);
    return -1;
}

}  // namespace

// The checks run in a fixed order: entry, option, then buffer. An unknown option passed with a
// null Value therefore reports the option error, not 10014. A Length above four is accepted, but
// only the first four bytes are read.
int SockSetOpt(int Handle, int Level, int Option, const void* Value, int Length) {
    if (EntryMissing(SocketEntries.setsockopt)) return -1;
    const TOptionRow* row = FindOption(Level, Option);
    if (row == nullptr) return -1;
    if (Value == nullptr || Length < kValueSize) return Fault();
    int result = -1;
    switch (row->Form) {
        case TValueForm::Integer: {
            int32_t v;
            // Value carries no promise of alignment, so each form copies its bytes into a local
            // instead of reading through a cast pointer.
            std::memcpy(&v, Value, sizeof v);
            const int platform = v;
            result = SocketEntries.setsockopt(Handle, row->Level, row->Option, &platform, sizeof platform);
            break;
        }
        case TValueForm::Linger: {
            uint16_t fields[2];
            std::memcpy(fields, Value, sizeof fields);
            linger l{};
            // Any non-zero first field turns lingering on, and the second is already in seconds.
            // Fields {5, 30} give l_onoff 1 and l_linger 30.
            l.l_onoff = fields[0] != 0 ? 1 : 0;
            l.l_linger = fields[1];
            result = SocketEntries.setsockopt(Handle, row->Level, row->Option, &l, sizeof l);
            break;
        }
        case TValueForm::Milliseconds: {
            uint32_t ms;
            std::memcpy(&ms, Value, sizeof ms);
            timeval tv{};
            // Splits the count so that tv_usec stays below one million: 1500 ms becomes 1 s and
            // 500000 us. Zero gives a zero timeval, which the platform takes as no timeout.
            tv.tv_sec = static_cast<time_t>(ms / 1000);
            tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
            result = SocketEntries.setsockopt(Handle, row->Level, row->Option, &tv, sizeof tv);
            break;
        }
        case TValueForm::ErrorNumber:
            // Returns here instead of breaking, since no platform call was made and the shared
            // failure path would replace this number with one from an unrelated errno.
            SetSocketError(SE_NoProtocolOption);  // read only
            return -1;
    }
    if (result != 0) RecordErrno(errno);
    return result;
}

// Length is the buffer's capacity on entry and becomes four on success. On failure both Value and
// Length keep what the caller had in them.
int SockGetOpt(int Handle, int Level, int Option, void* Value, int& Length) {
    if (EntryMissing(SocketEntries.getsockopt)) return -1;
    const TOptionRow* row = FindOption(Level, Option);
    if (row == nullptr) return -1;
    if (Value == nullptr || Length < kValueSize) return Fault();
    int result = -1;
    switch (row->Form) {
        case TValueForm::Integer:
        case TValueForm::ErrorNumber: {
            int platform = 0;
            socklen_t len = sizeof platform;
            // Reading SO_ERROR also clears the pending error on the socket, so the number must
            // reach the caller from this call; a repeated query will not find it again.
            result = SocketEntries.getsockopt(Handle, row->Level, row->Option, &platform, &len);
            if (result != 0) break;
            // Some options answer a single byte; the rest of the int stays zero.
            int32_t v = row->Form == TValueForm::ErrorNumber ? MapErrnoToSocketError(platform) : platform;
            if (len == 1) v = static_cast<unsigned char>(platform & 0xFF);
            std::memcpy(Value, &v, sizeof v);
            break;
        }
        case TValueForm::Linger: {
            linger l{};
            socklen_t len = sizeof l;
            result = SocketEntries.getsockopt(Handle, row->Level, row->Option, &l, &len);
            if (result != 0) break;
            // l_linger is an int but the Windows field has 16 bits, so it is clamped before the
            // cast: 70000 becomes 65535, where a bare cast would give 4464, and a negative value
            // becomes 0.
            const uint16_t fields[2] = {static_cast<uint16_t>(l.l_onoff != 0 ? 1 : 0),
                                        static_cast<uint16_t>(l.l_linger < 0 ? 0 : l.l_linger > 0xFFFF ? 0xFFFF : l.l_linger)};
            std::memcpy(Value, fields, sizeof fields);
            break;
        }
        case TValueForm::Milliseconds: {
            timeval tv{};
            socklen_t len = sizeof tv;
            result = SocketEntries.getsockopt(Handle, row->Level, row->Option, &tv, &len);
            if (result != 0) break;
            // The sum is made in 64 bits so that the clamp below sees the true value: 5000000 s is
            // 5000000000 ms and answers 0xFFFFFFFF instead of wrapping. Parts of a millisecond are
            // dropped, so 1 s and 1999 us answers 1001.
            const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
            const uint32_t v = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
            std::memcpy(Value, &v, sizeof v);
            break;
        }
    }
    if (result != 0) {
        RecordErrno(errno);
        return result;
    }
    Length = kValueSize;
    return 0;
}

}  // namespace hopcheck
