// SPDX-License-Identifier: MIT
// The observer that fills a hop record for every exchange of a chain from the socket's status
// events and the HTTP client's steps and state, without taking part in the exchange.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/core/hopobserver.h"
#include "app/hops/hoprecord.h"
#include "http/httpclient.h"

namespace hopcheck {

class THopRecorder final : public THopObserver {
public:
    // Told of each hop once its record is complete (Index is 0-based).
    using THopDone = std::function<void(const THopRecord& Hop, int Index)>;
    THopDone OnHopDone;
    // The most of each head a record keeps (KeptHeadText).
    size_t HeadKeepLimit = HopHeadKeepLimit;

    // Starts the record of an exchange of Url on Client; the socket's events and the client's
    // steps mark it until EndHop.
    void BeginHop(THTTPSend& Client, const std::string& Url) override;
    // A hop of its own, marked Retry.
    void BeginRetry(THTTPSend& Client, const std::string& Url) override;
    void SocketStatus(THookSocketReason Reason) override;
    void ClientStep(THTTPSend& Client, THttpStep Step) override;
    // Completes the record from Client's state after PerformRequest answered Ok, and what the
    // routine decided about the Location.
    void EndHop(THTTPSend& Client, bool Ok, const TRedirectDecision& Redirect) override;

    // The records so far, in the order of the exchanges.
    const std::vector<THopRecord>& Hops() const { return hops_; }
    // Hands the records over and starts empty.
    std::vector<THopRecord> TakeHops();
    // Drops the records (keeping the room they took) for the next chain.
    void Clear() { hops_.clear(); }

private:
    using TClock = std::chrono::steady_clock;
    // When each step of the current exchange was seen.
    struct TMarks {
        TClock::time_point Start, ResolveStart, ResolveDone, Connected, Ready, Sent, FirstByte, HeadEnd;
        bool HasResolveStart = false, HasResolveDone = false, HasConnected = false, HasReady = false;
        bool HasSent = false, HasFirstByte = false, HasHeadEnd = false;
        bool NewConnection = false;
        bool SocketCreated = false;  // a connect was tried: the lookup found an address
        bool PeerReached = false;    // a connect succeeded: the peer is known
    };

    // The peer of Client's connection and its TLS facts, into the current record.
    void RecordPeer(TTCPBlockSocket& Sock);
    // The same for an exchange on a connection of the HTTP/2 pool, as it was opened.
    void RecordSharedPeer(const THttp2SharedConnection& Connection);

    std::vector<THopRecord> hops_;
    TMarks marks_;
    THTTPSend* client_ = nullptr;  // the current exchange's client, whose socket may change within it
    // The last peer address formatted, and its text.
    TSocketAddress remote_;
    std::string remoteText_;
};

}  // namespace hopcheck
