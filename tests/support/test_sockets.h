// SPDX-License-Identifier: MIT
// Block sockets of a fixed type for tests and benchmarks, and a scoped switch to the classic
// lookup path.
#pragma once

#include "platform/sockapi.h"
#include "socket/blocksocket.h"

namespace hopcheck::test {

// The block socket with the stream type and TCP, as the TCP socket answers them.
class TStreamSocket : public TBlockSocket {
public:
    int SocketTypeCode() override { return 1; }
    int ProtocolCode() override { return 6; }
};

// A block socket that makes UDP datagram handles.
class TDatagramSocket : public TBlockSocket {
public:
    int SocketTypeCode() override { return 2; }
    int ProtocolCode() override { return 17; }
};

// While alive, the flags say the name functions are missing, so the classic path runs.
class TClassicLookupScope {
public:
    TClassicLookupScope() : addrInfo_(HasAddrInfoApi), addOn_(HasIPv6AddOnApi) {
        HasAddrInfoApi = false;
        HasIPv6AddOnApi = false;
    }
    ~TClassicLookupScope() {
        HasAddrInfoApi = addrInfo_;
        HasIPv6AddOnApi = addOn_;
    }
    TClassicLookupScope(const TClassicLookupScope&) = delete;
    TClassicLookupScope& operator=(const TClassicLookupScope&) = delete;

private:
    bool addrInfo_;
    bool addOn_;
};

}  // namespace hopcheck::test
