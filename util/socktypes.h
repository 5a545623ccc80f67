// SPDX-License-Identifier: MIT
// The socket address record and descriptor set handed to the socket interface, in the
// Windows Sockets layout the socket layer compares against.
#pragma once

#include <cstdint>
#include <cstring>

namespace hopcheck {

// Address family numbers as the socket layer sees them.
constexpr uint16_t AF_IPV4 = 2;
constexpr uint16_t AF_IPV6 = 23;

// 28 bytes: a 16-bit family in host order, then the rest of sockaddr_in / sockaddr_in6
// (port and IPv4 address in network order).
//   IPv4: family(2) port(2) addr(4) zero(8)
//   IPv6: family(2) port(2) flowinfo(4) addr(16) scope_id(4)
struct TSocketAddress {
    // AF_IPV4, AF_IPV6 or 0 (none).
    uint16_t Family = 0;
    uint8_t Data[26] = {};

    // All 28 bytes zero.
    void Clear() { *this = TSocketAddress(); }
    // Port in network order, as stored.
    uint16_t PortNet() const {
        uint16_t p;
        std::memcpy(&p, Data, 2);
        return p;
    }
    // Stores a port already in network order.
    void SetPortNet(uint16_t Port) { std::memcpy(Data, &Port, 2); }
    // IPv4 address bytes (4) or IPv6 address bytes (16).
    uint8_t* IPv4Bytes() { return Data + 2; }
    const uint8_t* IPv4Bytes() const { return Data + 2; }
    uint8_t* IPv6Bytes() { return Data + 6; }
    const uint8_t* IPv6Bytes() const { return Data + 6; }
};
static_assert(sizeof(TSocketAddress) == 28, "TSocketAddress must be 28 bytes");

// 16 for IPv4, 28 for IPv6, 0 for any other family.
inline int AddressLength(const TSocketAddress& Address) {
    return Address.Family == AF_IPV4 ? 16 : Address.Family == AF_IPV6 ? 28 : 0;
}

// Descriptor set for select: a count and room for 64 handles.
struct TSocketSet {
    // The handles stored, in Handles[0..Count-1].
    uint32_t Count = 0;
    int32_t Handles[64] = {};
};

}  // namespace hopcheck
