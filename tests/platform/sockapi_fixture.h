// SPDX-License-Identifier: MIT
// Helpers for the binding's tests: an entry swap that puts the entry back, a fixture that
// starts from an unloaded interface and restores the program's load afterwards, and
// loopback handles made with the platform's own calls.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/sockapi.h"

namespace hopcheck::test {

// Replaces one entry for the lifetime of the object.
template <class TFunction>
class TEntrySwap {
public:
    TEntrySwap(TFunction*& Entry, TFunction* Replacement) : entry_(Entry), saved_(Entry) { Entry = Replacement; }
    ~TEntrySwap() { entry_ = saved_; }
    TEntrySwap(const TEntrySwap&) = delete;
    TEntrySwap& operator=(const TEntrySwap&) = delete;

private:
    TFunction*& entry_;
    TFunction* saved_;
};

// The test program's main has loaded the interface; these tests start with no users and
// give the program its load back when they end.
class TUnloadedInterface : public ::testing::Test {
protected:
    void SetUp() override {
        savedUsers_ = SocketInterfaceUsers;
        savedAddOn_ = IPv6AddOnLibraryName;
        while (SocketInterfaceUsers > 0) UnloadSocketInterface();
    }
    void TearDown() override {
        while (SocketInterfaceUsers > 0) UnloadSocketInterface();
        IPv6AddOnLibraryName = savedAddOn_;
        for (int32_t i = 0; i < savedUsers_; ++i) ASSERT_TRUE(LoadSocketInterface(SocketLibraryDefaultName));
    }

private:
    int32_t savedUsers_ = 0;
    std::string savedAddOn_;
};

// A TSocketAddress for the loopback address of the family (2 or 23), port in host order.
inline TSocketAddress LoopbackAddress(uint16_t Family, uint16_t Port) {
    TSocketAddress a;
    a.Family = Family;
    a.SetPortNet(htons(Port));
    if (Family == AF_IPV4) {
        const uint8_t bytes[4] = {127, 0, 0, 1};
        std::memcpy(a.IPv4Bytes(), bytes, 4);
    } else {
        a.IPv6Bytes()[15] = 1;
    }
    return a;
}

// True when Fd becomes readable within TimeoutMs.
inline bool WaitReadable(int Fd, int TimeoutMs) {
    pollfd p{Fd, POLLIN, 0};
    return ::poll(&p, 1, TimeoutMs) == 1;
}

// A connected loopback pair: Client made through the wrappers, Server accepted with the
// platform's calls. Both closed by the destructor.
struct TLoopbackPair {
    explicit TLoopbackPair(uint16_t Family = AF_IPV4, int Type = SOCK_STREAM) {
        const int domain = Family == AF_IPV6 ? AF_INET6 : AF_INET;
        listener_ = ::socket(domain, Type | SOCK_CLOEXEC, 0);
        sockaddr_storage s{};
        socklen_t len = 0;
        if (domain == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&s);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&s);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        }
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&s), len) != 0) return;
        len = sizeof s;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&s), &len);
        Port = ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);  // same offset in both records
        if (Type == SOCK_STREAM) ::listen(listener_, 4);
        Client = SockSocket(Family, Type, 0);
        if (Client < 0 || SockConnect(Client, LoopbackAddress(Family, Port)) != 0) return;
        if (Type == SOCK_STREAM) {
            if (!WaitReadable(listener_, 5000)) return;
            Server = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        } else {
            Server = listener_;
            listener_ = -1;
        }
    }
    ~TLoopbackPair() {
        for (int fd : {Client, Server, listener_})
            if (fd >= 0) ::close(fd);
    }
    TLoopbackPair(const TLoopbackPair&) = delete;
    TLoopbackPair& operator=(const TLoopbackPair&) = delete;
    bool Ok() const { return Client >= 0 && Server >= 0; }

    int Client = -1;
    int Server = -1;
    uint16_t Port = 0;

private:
    int listener_ = -1;
};

}  // namespace hopcheck::test
