// SPDX-License-Identifier: MIT
// A test CA and server certificates made with openssl for the https tests.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/nginx_server.h"

namespace hopcheck::test {

// In Dir: ca.pem / ca.key (CN=hopcheck-test-ca); srv.pem / srv.key (CN=localhost, for
// localhost and 127.0.0.1, signed by the CA); expired.pem / expired.key (the same names,
// expired); other.pem / other.key (for other.test only); self.pem / self.key (for localhost
// and 127.0.0.1, signed by itself). False when openssl fails.
inline bool MakeCertificates(const std::string& Dir) {
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string sign = " -CA ca.pem -CAkey ca.key -CAcreateserial";
    const std::string script =
        "cd '" + Dir + "' && "
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=hopcheck-test-ca && "
        "openssl req" + ec + " -keyout srv.key -out srv.csr -subj /CN=localhost && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in srv.csr" + sign + " -out srv.pem -days 2 -extfile ext.cnf && "
        "openssl req" + ec + " -keyout expired.key -out expired.csr -subj /CN=localhost && "
        "openssl x509 -req -in expired.csr" + sign + " -out expired.pem -days -1 -extfile ext.cnf && "
        "printf 'subjectAltName=DNS:other.test\\n' > other.cnf && "
        "openssl req" + ec + " -keyout other.key -out other.csr -subj /CN=other.test && "
        "openssl x509 -req -in other.csr" + sign + " -out other.pem -days 2 -extfile other.cnf && "
        "openssl req -x509" + ec + " -keyout self.key -out self.pem -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1";
    return std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
}

// MakeCertificates in Server's directory, then Server started; false with Error telling
// which failed.
inline bool StartWithCertificates(TNginxServer& Server, std::string& Error) {
    if (!MakeCertificates(Server.Dir())) {
        Error = "openssl could not make the test certificates";
        return false;
    }
    const bool started = Server.Start();
    Error = Server.Error();
    return started;
}

}  // namespace hopcheck::test
