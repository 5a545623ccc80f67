// SPDX-License-Identifier: MIT
// Helpers shared by the HTTP client tests: request texts, URLs for loopback peers, and a
// client whose waits are short.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "http/httpclient.h"
#include "tests/support/loopback_peer.h"
#include "util/textutil.h"

namespace hopcheck::test {

// The lines joined with CR LF, plus the empty line that ends a head.
inline std::string Head(std::initializer_list<std::string> Lines) {
    std::string out;
    for (const std::string& l : Lines) out += l + "\r\n";
    return out + "\r\n";
}

// "http://host:port" + Path for a peer (an IPv6 peer in brackets).
inline std::string UrlOf(const TLoopbackPeer& Peer, const std::string& Path = "/") {
    const std::string host = Peer.Host() == "::1" ? "[::1]" : Peer.Host();
    return "http://" + host + ":" + Peer.PortText() + Path;
}

inline std::string HostLine(const TLoopbackPeer& Peer) {
    const std::string host = Peer.Host() == "::1" ? "[::1]" : Peer.Host();
    return "Host: " + host + ":" + Peer.PortText();
}

constexpr const char* kAgentLine = "User-Agent: Mozilla/4.0 (compatible; hopcheck)";

// A client whose reads give up after a few seconds, so a fault cannot hang a test.
inline std::unique_ptr<THTTPSend> ShortClient(int TimeoutMs = 3000) {
    auto http = std::make_unique<THTTPSend>();
    http->Timeout = TimeoutMs;
    return http;
}

}  // namespace hopcheck::test
