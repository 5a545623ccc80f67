// SPDX-License-Identifier: MIT
// Everything one run is configured with, fixed before it starts, and the one place where it
// is applied: the fetch routines' options made from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/settings/proxyconfig.h"
#include "app/settings/requestoptions.h"
#include "http/httpclient.h"
#include "socket/blocksocket.h"
#include "util/ticks.h"

namespace hopcheck {

// One --resolve: connections to Host (any with "*") and Port go to Addresses.
struct TResolveEntry {
    std::string Host;
    std::string Port;
    std::vector<std::string> Addresses;
};
// One --connect-to: connections to Host and Port (empty: any) go to ToHost and ToPort
// (empty: the same).
struct TConnectToEntry {
    std::string Host, Port, ToHost, ToPort;
};

// Reads "HOST:PORT:ADDR[,ADDR...]" (a host or an address may stand in brackets); false with
// Why set for another text.
bool ParseResolveEntry(const std::string& Text, TResolveEntry& Entry, std::string& Why);
// Reads "HOST1:PORT1:HOST2:PORT2"; false with Why set for another text.
bool ParseConnectToEntry(const std::string& Text, TConnectToEntry& Entry, std::string& Why);

struct TRunSettings {
    // TLS: the server's certificate is not checked; the CA certificates of this file are.
    bool Insecure = false;
    std::optional<std::string> CaFile;
    // The end of the whole run's time (unset: none), shared by every client of a chain.
    TDeadline Deadline;
    // The time each connection may take to open, in milliseconds (0: no limit).
    int32_t ConnectTimeoutMs = 0;
    // The address family names are resolved to (SF_Any: either).
    TSocketFamily Family = SF_Any;
    // Where connections go instead of where the system's lookup sends them.
    std::vector<TResolveEntry> Resolves;
    std::vector<TConnectToEntry> ConnectTos;
    // The largest response body taken, in bytes (0: no limit).
    int64_t MaxFileSize = 0;
    // The routes: the proxies and the hosts reached directly.
    TProxySettings Proxies;
    // The User-Agent, header lines and protocol of every request.
    TRequestOptions Request;
    // The redirect rules.
    int MaxRedirects = hopcheck::MaxRedirects;
    bool AllRedirects = false;
    // When a hop is tried again.
    TRetryRules Retry;
    // Applied to every client after the settings above, for what they do not cover (a test's
    // own CA file, say); empty by default.
    std::function<void(THTTPSend& Client)> ExtraClientSetup;
};

// Where a direct connection to Host and Port goes under the --connect-to entries (the first
// that covers it) and then the --resolve entries; an empty By when neither covers it.
TConnectPlace ConnectPlaceFor(const std::vector<TResolveEntry>& Resolves, const std::vector<TConnectToEntry>& ConnectTos,
                              const std::string& Host, const std::string& Port);

// Applies the client-wide part of Settings (TLS, time limits, sizes) to Client.
void ApplyClientSettings(const TRunSettings& Settings, THTTPSend& Client);
// Applies what Settings say of a request for Url to Client: its route, User-Agent and
// protocol.
void ApplyRequestSettings(const TRunSettings& Settings, THTTPSend& Client, const std::string& Url);

// The fetch options of a chain typed as TypedUrl run with Settings: the redirect rules, the
// client set-up, each request's route and options and the header edits. The options share
// Settings, which must not change while they are in use.
TFetchOptions FetchOptionsFor(std::shared_ptr<const TRunSettings> Settings, const std::string& TypedUrl);

}  // namespace hopcheck
