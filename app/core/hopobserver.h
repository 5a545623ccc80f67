// SPDX-License-Identifier: MIT
// What the fetch routines tell of each hop of a chain to those who watch it.
#pragma once

#include <string>

#include "app/core/redirect.h"
#include "http/httpclient.h"

namespace hopcheck {

// Watches the hops of a chain without taking part in them. The fetch routines call every
// observer of their options in order, after the request's own settings are applied.
class THopObserver {
public:
    virtual ~THopObserver() = default;
    // A request for Url is about to be made on Client, which is ready for it.
    virtual void BeginHop(THTTPSend& Client, const std::string& Url) = 0;
    // The same request is made again after a transient failure (--retry): a hop of its own,
    // which redirects and loops do not count.
    virtual void BeginRetry(THTTPSend& Client, const std::string& Url) { BeginHop(Client, Url); }
    // The client's socket reported Reason during the exchange.
    virtual void SocketStatus(THookSocketReason Reason) { (void)Reason; }
    // The client reached Step of the exchange (a head composed for HS_HeadComposed already
    // carries the request options' edits).
    virtual void ClientStep(THTTPSend& Client, THttpStep Step) {
        (void)Client;
        (void)Step;
    }
    // The exchange ended (Ok: PerformRequest succeeded), and the routine decided Redirect.
    virtual void EndHop(THTTPSend& Client, bool Ok, const TRedirectDecision& Redirect) = 0;
};

struct TFetchOptions;

// For the length of one exchange, Client's step and status handlers also edit the head
// (Options' EditHead) and tell Options' observers, in order; the handlers assigned before keep
// running first, and come back when this goes. Options and Url must outlive it.
class TExchangeHooks {
public:
    TExchangeHooks(THTTPSend& Client, const std::string& Url, const TFetchOptions& Options);
    ~TExchangeHooks();
    TExchangeHooks(const TExchangeHooks&) = delete;
    TExchangeHooks& operator=(const TExchangeHooks&) = delete;

private:
    THTTPSend& client_;
    const bool active_;
    THookHttpStep savedStep_;
    THookSocketStatus savedStatus_;
};

}  // namespace hopcheck
