#pragma once

#include "runtime/Result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_ctx_st SSL_CTX;

namespace vantor {

// Failures of TLS set-up and of the TLS connection.
struct TLSError {
    enum class Kind {
        invalidCertificate,      // certificate PEM text holds no usable certificate
        invalidPrivateKey,       // key PEM text unusable, or the key does not match the certificate
        contextFailed,           // the TLS library refused the settings
        invalidServerName,       // empty, too long or holding a NUL byte
        handshakeFailed,
        certificateVerificationFailed,
        closedDuringHandshake,
        protocolError,           // a TLS failure after the handshake
    };

    Kind kind;
    // The TLS library's own text, for logs.
    std::string detail;
    // What went wrong in plain words, when known: the names the server's
    // certificate holds, the issuer that is not trusted, a client
    // certificate the server asks for.
    std::string reason = {};

    std::string message() const;
    bool operator==(const TLSError& other) const { return kind == other.kind; }
};

class TLSCertificate {
public:
    // Every certificate of the PEM text, in order; fails when there is none or
    // one is malformed.
    static Result<std::vector<TLSCertificate>> fromPEMChain(std::string_view pem);
    X509* native() const noexcept { return cert_.get(); }

private:
    std::shared_ptr<X509> cert_;
};

class TLSPrivateKey {
public:
    // An unencrypted PEM private key (encrypted keys are refused: nothing may
    // prompt for a passphrase on a terminal).
    static Result<TLSPrivateKey> fromPEM(std::string_view pem);
    EVP_PKEY* native() const noexcept { return key_.get(); }

private:
    std::shared_ptr<EVP_PKEY> key_;
};

enum class CertificateVerification {
    none,              // the server's certificate is not checked at all
    fullVerification,  // chain against the default trust roots, plus host name or IP
};

// Client settings: the TLS library's defaults (ciphers, versions, the
// system's trust roots) with these changes.
struct TLSConfiguration {
    CertificateVerification certificateVerification = CertificateVerification::fullVerification;
    std::vector<TLSCertificate> certificateChain;  // leaf first; empty: no client certificate
    std::optional<TLSPrivateKey> privateKey;
};

// A client context made from a configuration; one per connection.
class TLSContext {
public:
    // Slow (the system's trust roots are loaded): made on a set-up loop, never
    // on the UI thread, where it is noted as a blocking call (BlockingCalls.h).
    static Result<std::shared_ptr<TLSContext>> make(const TLSConfiguration& configuration);
    ~TLSContext();
    TLSContext(const TLSContext&) = delete;
    TLSContext& operator=(const TLSContext&) = delete;

    SSL_CTX* native() const noexcept { return ctx_; }
    CertificateVerification verification() const noexcept { return verification_; }

private:
    TLSContext(SSL_CTX* ctx, CertificateVerification verification) : ctx_(ctx), verification_(verification) {}
    SSL_CTX* ctx_;
    CertificateVerification verification_;
};

// The TLS library's error queue of this thread as text (and empties it).
std::string takeTLSLibraryErrors();

}  // namespace vantor
