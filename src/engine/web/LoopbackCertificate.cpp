/*
 * Builds a two-level certificate chain with OpenSSL and hands it back as PEM text. Create makes a
 * self-signed CA first and then a server certificate signed with the CA's key, because the second
 * takes its issuer name and key identifier from the first. NewCertificate serves both cases, and
 * Fail turns OpenSSL's queued error into the exception the caller sees.
 */
#include "engine/web/LoopbackCertificate.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace Engine {

namespace {

// The release function is a template argument and must return void, which is why the BIO alias
// uses BIO_free_all: BIO_free returns an int.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Reports the oldest queued OpenSSL error, then empties the queue so that leftovers cannot show up
// in a later report. With nothing queued the text stays "unknown error".
[[noreturn]] void Fail(const char* what) {
    char text[256] = "unknown error";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(std::string("Cannot make the loopback certificate (") + what + "): " + text);
}

// Accepts only 1, since calls such as RAND_bytes can signal failure with a negative number as well
// as with 0.
void Check(int ok, const char* what) {
    if (ok != 1) Fail(what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) Fail("key");
    return key;
}

// Both certificates go into the context because "hash" is computed from the subject's public key,
// while "keyid" is read from the issuer. X509_add_ext stores a copy, so the extension is freed
// before Check can throw.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) Fail("extension");
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    Check(ok, "add extension");
}

Cert NewCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
    Cert cert(X509_new());
    if (!cert) Fail("certificate");
    // X.509 counts versions from 0, so 2 means version 3, the one that allows extensions.
    Check(X509_set_version(cert.get(), 2), "version");
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial), "serial");
    // Clearing the top bit keeps the serial within 16 bytes of DER without a leading zero byte: a
    // first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) Fail("serial");
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    Check(X509_set_pubkey(cert.get(), key), "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Tessel"), -1, -1, 0),
          "name");
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
          "name");
    // Without an issuer the certificate is its own signer. The subject name must be complete by
    // now, as it is copied into the issuer field.
    X509* signer = issuer ? issuer : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");
    if (ca) {
        // A path length of 0 lets this CA sign end certificates but no further CA.
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's size, so Check, which wants 1, does not fit.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) Fail("sign");
    return cert;
}

std::string Pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(bio.get(), cert), "write certificate");
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied into the string before
    // the BIO is freed.
    long length = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<size_t>(length)};
}

std::string Pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<size_t>(length)};
}

}  // namespace

LoopbackCertificate LoopbackCertificate::Create() {
    Key caKey = NewKey();
    Cert ca = NewCertificate(caKey.get(), "Tessel loopback CA", nullptr, nullptr, true);
    Key serverKey = NewKey();
    Cert server = NewCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
    LoopbackCertificate result;
    result.CaCertificatePem = Pem(ca.get());
    // TLS wants the server's own certificate first, then its issuer. The CA's private key is left
    // out of the result and freed on return.
    result.ServerChainPem = Pem(server.get()) + result.CaCertificatePem;
    result.ServerPrivateKeyPem = Pem(serverKey.get());
    return result;
}

}  // namespace Engine
