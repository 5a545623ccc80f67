// SPDX-License-Identifier: MIT
// The hooks that tell a hop's observers of its exchange.
#include "app/core/hopobserver.h"

#include <utility>

#include "app/core/FetchWrap1.h"

namespace hopcheck {

// Watches one exchange by swapping callbacks: the constructor moves the client's handlers into
// this object and the destructor moves them back, so hooks nested on one client must end in
// reverse order. The step callback runs the earlier handler, then the head edit, then the
// observers. With neither EditHead nor observers, both ends leave the client alone.
TExchangeHooks::TExchangeHooks(THTTPSend& Client, const std::string& Url, const TFetchOptions& Options)
    : client_(Client), active_(Options.EditHead || !Options.Observers.empty()) {
    if (!active_)
        return;
    savedStep_ = std::move(Client.OnStep);
    savedStatus_ = std::move(Client.Sock().OnStatus);
    const TFetchOptions* options = &Options;
    const std::string* url = &Url;
    Client.OnStep = [this, options, url](THTTPSend& Sender, THttpStep Step) {
        if (savedStep_)
            savedStep_(Sender, Step);
        // The edit comes before the observer loop so that observers see the head as edited.
        if (Step == HS_HeadComposed && options->EditHead)
            options->EditHead(Sender.Headers(), *url);
        for (THopObserver* observer : options->Observers)
            observer->ClientStep(Sender, Step);
    };
    if (Options.Observers.empty())
        return;
    Client.Sock().OnStatus = [this, options](TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value) {
        if (savedStatus_)
            savedStatus_(Sender, Reason, Value);
        for (THopObserver* observer : options->Observers)
            observer->SocketStatus(Reason);
    };
}

TExchangeHooks::~TExchangeHooks() {
    if (!active_)
        return;
    client_.OnStep = std::move(savedStep_);
    client_.Sock().OnStatus = std::move(savedStatus_);
}

}  // namespace hopcheck
