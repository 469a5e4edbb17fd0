#pragma once
// Test helper: a self-signed certificate with its key, made with OpenSSL for the subject alternative
// names given (as "IP:127.0.0.1" or "DNS:localhost,DNS:other.example"), valid for an hour around
// now; and a TLS WebSocket peer serving one from files in a scratch folder.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WsPeer.h"

namespace ET {

// A self-signed certificate and its key, PEM, for the given subject alternative names.
struct TestCertificate {
    std::string certificate;
    std::string key;
};

inline TestCertificate MakeCertificate(const std::string& altNames) {
    auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<size_t>(size));
        BIO_free(bio);
        return text;
    };
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, key);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tessel test"), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, altNames.c_str()},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x509, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(x509, key, EVP_sha256());
    TestCertificate result{pem([&](BIO* bio) { PEM_write_bio_X509(bio, x509); }), pem([&](BIO* bio) {
                               PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
                           })};
    X509_free(x509);
    EVP_PKEY_free(key);
    return result;
}

// A TLS peer serving `certificate`; the files live in a scratch folder of the test.
inline std::unique_ptr<WsPeer> TlsPeer(const TestCertificate& certificate,
                                       const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "cert.pem") << certificate.certificate;
    std::ofstream(folder / "key.pem") << certificate.key;
    return std::make_unique<WsPeer>(
        std::vector<std::string>{"--tls", (folder / "cert.pem").string(), (folder / "key.pem").string()});
}

}  // namespace ET
