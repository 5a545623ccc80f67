// SPDX-License-Identifier: MIT
// Shared pieces of the proxy tests: a TCP socket whose status reports (with the proxy
// exchange flag at that moment) are recorded, and byte-string helpers.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "socket/tcpblocksocket.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck::test {

struct TProxyReport {
    THookSocketReason Reason;
    std::string Value;
    bool InExchange;
};

// A byte string from numbers.
inline std::string Bytes(std::initializer_list<int> Values) {
    std::string out;
    for (int v : Values) out += static_cast<char>(static_cast<uint8_t>(v));
    return out;
}

// Short waits for replies that are meant to fail; generous ones for those that must arrive.
constexpr int kShortWait = 300;
constexpr int kLongWait = 5000;

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sock.SocksTimeout = kLongWait;
        Sock.HTTPTunnelTimeout = kLongWait;
        Sock.OnStatus = [this](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
            Reports.push_back({Reason, Value, Sock.InProxyExchange});
        };
    }
    void TearDown() override { Sock.OnStatus = nullptr; }

    std::vector<std::string> ValuesOf(THookSocketReason Reason) const {
        std::vector<std::string> out;
        for (const TProxyReport& r : Reports)
            if (r.Reason == Reason) out.push_back(r.Value);
        return out;
    }
    // The exchange flag at every send and receive report.
    std::vector<bool> FlagsAtTransfers() const {
        std::vector<bool> out;
        for (const TProxyReport& r : Reports)
            if (r.Reason == SR_BytesWritten || r.Reason == SR_BytesRead) out.push_back(r.InExchange);
        return out;
    }
    int CountOf(THookSocketReason Reason) const {
        int n = 0;
        for (const TProxyReport& r : Reports) n += r.Reason == Reason;
        return n;
    }

    TTCPBlockSocket Sock;
    std::vector<TProxyReport> Reports;
};

}  // namespace hopcheck::test
