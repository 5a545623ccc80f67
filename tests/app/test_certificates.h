// A test CA and a server certificate signed by it, made with openssl for the https tests.
#pragma once

#include <cstdlib>
#include <string>

namespace hopcheck::test {

// In Dir: ca.pem / ca.key (CN=hopcheck-test-ca) and srv.pem / srv.key (CN=localhost, for
// localhost and 127.0.0.1). False when openssl fails.
inline bool MakeCertificates(const std::string& Dir) {
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd '" + Dir + "' && "
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=hopcheck-test-ca && "
        "openssl req" + ec + " -keyout srv.key -out srv.csr -subj /CN=localhost && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
        "-extfile ext.cnf";
    return std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace hopcheck::test
