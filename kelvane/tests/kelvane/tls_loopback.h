// A real TLS handshake over loopback with libssl: a server that presents a
// certificate and key from PEM files, a client that trusts only a CA file and
// checks the name or address it dialled.
#pragma once

#include <string>

namespace kelvane::test {

struct TlsClientExpectation {
    int version = 0;        // TLS1_2_VERSION or TLS1_3_VERSION, the only one allowed
    std::string name;       // the DNS name the client checks (and sends as SNI), or
    std::string ipAddress;  // the address it checks, when name is empty
};

struct TlsOutcome {
    bool connected = false;     // handshake done and application data exchanged
    std::string failure;        // why not, when !connected
    int negotiatedVersion = 0;  // SSL_version of the client session
};

TlsOutcome tlsHandshake(const std::string& certificateFile, const std::string& keyFile,
                        const std::string& caFile, const TlsClientExpectation& client);

}  // namespace kelvane::test
