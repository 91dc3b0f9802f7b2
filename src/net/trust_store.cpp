/*
 * Fills an OpenSSL context's certificate store with the platform's trusted roots, then with each
 * certificate parsed from caller-supplied PEM text. On Windows the system ROOT store is enumerated
 * and each DER certificate is converted and added; elsewhere OpenSSL's default locations are used.
 * Non-empty extra PEM must add at least one certificate, or the call fails.
 */
#include "net/trust_store.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace zintra::net {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

#ifdef _WIN32
// OpenSSL does not read the Windows certificate stores; copy the roots over.
void addSystemRoots(X509_STORE* store) {
    HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
    if (system == nullptr) return;
    PCCERT_CONTEXT it = nullptr;
    while ((it = CertEnumCertificatesInStore(system, it)) != nullptr) {
        const unsigned char* der = it->pbCertEncoded;
        // d2i_X509 advances der; an entry that fails to parse gives null and is skipped.
        std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &der, static_cast<long>(it->cbCertEncoded)));
        if (cert) X509_STORE_add_cert(store, cert.get());  // duplicates are harmless
    }
    CertCloseStore(system, 0);
}
#endif

}  // namespace

Result<void> loadTrustedRoots(SSL_CTX* ctx, std::string_view extraPem) {
#ifdef _WIN32
    // A Windows store that cannot be opened is silent, so on Windows only the PEM step can report
    // an error.
    addSystemRoots(SSL_CTX_get_cert_store(ctx));
#else
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return Error{"tls: cannot load system roots"};
#endif
    if (extraPem.empty()) return {};
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(extraPem.data(), static_cast<int>(extraPem.size())));
    if (!bio) return Error{"tls: out of memory"};
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    while (true) {
        std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        // A null result ends the loop, both at the end of the text and at a block that does not
        // parse; certificates added before it stay in the store.
        if (!cert) break;
        if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
    }
    // Only certificates the store accepted are counted.
    if (added == 0) return Error{"tls: no certificate in extra roots"};
    return {};
}

}  // namespace zintra::net
