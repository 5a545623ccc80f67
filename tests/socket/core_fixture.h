// SPDX-License-Identifier: MIT
// Shared pieces of the socket core tests: a stream socket over the block socket, a status
// recorder and a fixture that connects to a scripted loopback peer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "socket/blocksocket.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/test_sockets.h"

namespace hopcheck::test {

struct TReport {
    THookSocketReason Reason;
    std::string Value;
};

// Generous time-out for reads that must succeed; no test waits this long when it passes.
constexpr int kLongWait = 5000;

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sock.OnStatus = [this](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
            Reports.push_back({Reason, Value});
        };
    }
    void TearDown() override { Sock.OnStatus = nullptr; }

    // Starts the peer's script and connects to it; the reports start empty afterwards.
    void Connect(TLoopbackPeer& Peer) {
        Peer.Start();
        Sock.ConnectTo(Peer.Host(), Peer.PortText());
        ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
        Reports.clear();
    }

    std::vector<THookSocketReason> Reasons() const {
        std::vector<THookSocketReason> out;
        for (const TReport& r : Reports) out.push_back(r.Reason);
        return out;
    }
    int CountOf(THookSocketReason Reason) const {
        int n = 0;
        for (const TReport& r : Reports) n += r.Reason == Reason;
        return n;
    }
    std::vector<std::string> ValuesOf(THookSocketReason Reason) const {
        std::vector<std::string> out;
        for (const TReport& r : Reports)
            if (r.Reason == Reason) out.push_back(r.Value);
        return out;
    }

    std::vector<TReport> Reports;  // declared before the socket: it outlives the socket's reports
    TStreamSocket Sock;
};

}  // namespace hopcheck::test
