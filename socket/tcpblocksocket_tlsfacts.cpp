// SPDX-License-Identifier: MIT
// What the TLS session of the TCP socket shows of itself and of the server's certificate.
#include "platform/tlsapi.h"
#include "socket/tcpblocksocket.h"

namespace hopcheck {

bool TTCPBlockSocket::ReadTlsFacts(TTlsFacts& Facts) {
    if (!TlsInUse() || !TlsSession) return false;
    Facts.Version = SslGetVersion(TlsSession);
    Facts.Cipher = SslCurrentCipherName(TlsSession);
    TTlsCertificate* certificate = SslGetPeerCertificate(TlsSession);
    Facts.Subject = X509SubjectText(certificate);
    Facts.Issuer = X509IssuerText(certificate);
    Facts.NotAfter = X509NotAfterText(certificate);
    Facts.Verified = SSLverifyCert && certificate != nullptr && TlsVerifyResult() == 0;
    X509CertificateFree(certificate);
    Facts.Resumed = tlsResumed_;
    return true;
}

}  // namespace hopcheck
