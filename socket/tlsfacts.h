// SPDX-License-Identifier: MIT
// What a TLS session shows of itself and its peer.
#pragma once

#include <string>

namespace hopcheck {

// What a TLS session shows of itself and its peer, read while the session is up.
struct TTlsFacts {
    std::string Version;   // "TLSv1.3"
    std::string Cipher;    // "TLS_AES_256_GCM_SHA384"
    std::string Subject;   // the peer certificate's subject, RFC 4514 text
    std::string Issuer;    // its issuer, RFC 4514 text
    std::string NotAfter;  // the end of its validity, ISO 8601 UTC
    bool Verified = false; // the certificate was checked (SSLverifyCert) and passed
    bool Resumed = false;  // the handshake resumed a session kept from an earlier one
};

}  // namespace hopcheck
