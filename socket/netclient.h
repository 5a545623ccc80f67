// SPDX-License-Identifier: MIT
// The settings every client of a remote service needs.
#pragma once

#include <cstdint>
#include <string>

namespace hopcheck {

// The base of a client class (the HTTP client is one): where to connect, from where, how
// long to wait and whose credentials to send. Plain fields; a client reads them per call.
class TNetClient {
public:
    // A client is owned and freed through its base.
    virtual ~TNetClient() = default;

    // The host and port the next connection goes to (a client may set them per request).
    std::string TargetHost = "127.0.0.1";
    std::string TargetPort = "0";
    // The local address bound before connecting; "0.0.0.0": any.
    std::string IPInterface = "0.0.0.0";
    // Milliseconds each wait on the network may take.
    int32_t Timeout = 5000;
    // Credentials used when a request carries none of its own.
    std::string UserName;
    std::string Password;
};

}  // namespace hopcheck
