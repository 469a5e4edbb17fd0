#pragma once
// A certificate authority and a server certificate for 127.0.0.1, made fresh in memory with OpenSSL
// (P-256 keys, SHA-256 signatures, valid from an hour ago for 30 days): what the loopback HTTPS
// server presents, and what a client verifies it against, so that TLS verification stays on in the
// demo and the tests. The server certificate names IP 127.0.0.1 and DNS localhost.
// Pure; any thread. Failures raise std::runtime_error with OpenSSL's reason.

#include <string>

namespace Engine {

struct LoopbackCertificate {
    std::string CaCertificatePem;  // the CA, for the client's CA file
    std::string ServerChainPem;    // the server certificate followed by the CA
    std::string ServerPrivateKeyPem;

    static LoopbackCertificate Create();
};

}  // namespace Engine
