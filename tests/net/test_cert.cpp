/*
 * Builds a throw-away self-signed TLS certificate with OpenSSL and saves it to disk. A fresh P-256
 * key signs an X.509 v3 certificate whose subject and issuer are the same CN. The certificate and
 * key are rendered to PEM through a memory BIO and written as <host>.crt and <host>.key. The
 * helpers wrap OpenSSL objects in unique_ptr deleters, turn failed steps into exceptions, and add
 * extensions in a context where the certificate is its own issuer.
 */
#include "test_cert.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace zintra::testing {

namespace {

// Lets unique_ptr release OpenSSL objects with their own free function, chosen at compile time, so
// an early throw below still frees the key, certificate and BIO.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// A failed OpenSSL step becomes a runtime_error prefixed "test certificate: ", so a test stops at
// that step instead of going on with a half-built certificate.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both the certificate being built, since it signs itself; with no
    // config database, extension values must be given inline.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The writer is a captureless lambda taking void*, so one helper serves both certificate and key.
// BIO_get_mem_data returns the byte count and points data into the BIO's buffer, which is copied
// into the string before the BIO is freed.
std::string pem(int (*write)(BIO*, void*), void* object) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(write(bio.get(), object) == 1, "pem");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCert makeSelfSignedCert(const std::string& hostName, const std::filesystem::path& directory) {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    Cert cert(X509_new());
    // The value 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(hostName.c_str()), -1,
                               -1, 0);
    // Issuer equal to subject makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    // As a CA with keyCertSign, the same certificate can serve as the client's trust anchor and as
    // the server's certificate.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_subject_alt_name, "DNS:" + hostName + ",IP:127.0.0.1");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    TestCert out;
    out.certPem = pem([](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); }, cert.get());
    const std::string keyPem = pem(
        [](BIO* b, void* k) {
            // No cipher and no passphrase: the key is written unencrypted, so the server loads it
            // without a password.
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
        },
        key.get());
    // Files are named after the host and overwrite any earlier ones in the directory.
    std::filesystem::create_directories(directory);
    out.certFile = directory / (hostName + ".crt");
    out.keyFile = directory / (hostName + ".key");
    std::ofstream(out.certFile) << out.certPem;
    std::ofstream(out.keyFile) << keyPem;
    return out;
}

}  // namespace zintra::testing
