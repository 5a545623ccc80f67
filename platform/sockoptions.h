// SPDX-License-Identifier: MIT
// The Windows Sockets numbers of option levels, options and handle commands that the layers
// pass to the binding, each named once; the binding translates them to the platform's own.
#pragma once

#include <cstdint>

namespace hopcheck {

// Option levels.
constexpr int LevelSocket = 0xFFFF;  // SOL_SOCKET
constexpr int LevelIPv4 = 0;         // IPPROTO_IP
constexpr int LevelTcp = 6;          // IPPROTO_TCP
constexpr int LevelIPv6 = 41;        // IPPROTO_IPV6

// Options at LevelSocket.
constexpr int OptionReuseAddress = 0x0004;
constexpr int OptionKeepAlive = 0x0008;
constexpr int OptionBroadcast = 0x0020;
constexpr int OptionLinger = 0x0080;
constexpr int OptionSendBuffer = 0x1001;
constexpr int OptionRecvBuffer = 0x1002;
constexpr int OptionSendTimeout = 0x1005;
constexpr int OptionRecvTimeout = 0x1006;
constexpr int OptionError = 0x1007;
constexpr int OptionType = 0x1008;
// Options at LevelIPv4 and LevelIPv6 (the same numbers at both).
constexpr int OptionUnicastHops = 4;     // IP_TTL / IPV6_UNICAST_HOPS
constexpr int OptionMulticastHops = 10;  // IP_MULTICAST_TTL / IPV6_MULTICAST_HOPS
constexpr int OptionMulticastLoop = 11;  // IP_MULTICAST_LOOP / IPV6_MULTICAST_LOOP
constexpr int OptionIPv6Only = 27;       // at LevelIPv6 only
// Options at LevelTcp.
constexpr int OptionNoDelay = 1;

// Handle commands.
constexpr uint32_t CommandPendingBytes = 0x4004667Fu;  // FIONREAD
constexpr uint32_t CommandNonBlocking = 0x8004667Eu;   // FIONBIO

}  // namespace hopcheck
