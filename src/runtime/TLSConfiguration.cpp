/*
 * Reads PEM text into reference-counted certificates and keys, then builds the OpenSSL client
 * context that uses them. The parsers and the context builder empty this thread's OpenSSL error
 * queue before their first library call, so the text that takeTLSLibraryErrors collects on failure
 * belongs to that call alone. Failures come back as a TLSError with a kind and that text.
 */
#include "runtime/TLSConfiguration.h"

#include "runtime/BlockingCalls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vantor {

namespace {

std::unique_ptr<BIO, decltype(&BIO_free)> memoryBio(std::string_view text)
{
    // The BIO reads the caller's bytes in place, so the text must outlive it; the explicit length
    // means no terminating NUL is needed.
    return {BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free};
}

// Refuses to ask for a passphrase.
int noPassphrase(char*, int, int, void*)
{
    // A null callback in its place would make OpenSSL fall back to its own, which prompts on the
    // terminal.
    return 0;
}

}  // namespace

std::string TLSError::message() const
{
    std::string text;
    switch (kind) {
    case Kind::invalidCertificate: text = "TLS: the client certificate could not be read"; break;
    case Kind::invalidPrivateKey: text = "TLS: the private key could not be used"; break;
    case Kind::contextFailed: text = "TLS: the settings were refused"; break;
    case Kind::invalidServerName: text = "TLS: the server name cannot be used"; break;
    case Kind::handshakeFailed: text = "TLS handshake failed"; break;
    case Kind::certificateVerificationFailed: text = "TLS: the server's certificate was not accepted"; break;
    case Kind::closedDuringHandshake: text = "TLS: the connection closed during the handshake"; break;
    case Kind::protocolError: text = "TLS error"; break;
    }
    if (!reason.empty())
        text += ": " + reason;
    // With a reason the library text follows in brackets, as in "TLS error: reason (detail)";
    // without one it takes the reason's place, as in "TLS error: detail".
    if (!detail.empty())
        text += reason.empty() ? ": " + detail : " (" + detail + ")";
    return text;
}

std::string takeTLSLibraryErrors()
{
    std::string text;
    // Takes the oldest error first and ends at 0, which means the queue is empty.
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

Result<std::vector<TLSCertificate>> TLSCertificate::fromPEMChain(std::string_view pem)
{
    ERR_clear_error();
    auto bio = memoryBio(pem);
    std::vector<TLSCertificate> chain;
    // Each call carries on where the previous one stopped in the BIO, which keeps the certificates
    // in text order.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)) {
        TLSCertificate c;
        c.cert_.reset(cert, &X509_free);
        chain.push_back(std::move(c));
    }
    // Running out of PEM blocks ends the loop with "no start line"; anything
    // else is a malformed block.
    unsigned long last = ERR_peek_last_error();
    // Peeking leaves the queue intact for the error text below. Text without any certificate ends
    // the same way, hence the separate test for an empty chain.
    bool cleanEnd = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    if (chain.empty() || (last != 0 && !cleanEnd))
        return Error(TLSError{TLSError::Kind::invalidCertificate, takeTLSLibraryErrors()});
    // The expected "no start line" error is still queued, and SSL_get_error would take it for a
    // failure of a later TLS call on this thread.
    ERR_clear_error();
    return chain;
}

Result<TLSPrivateKey> TLSPrivateKey::fromPEM(std::string_view pem)
{
    ERR_clear_error();
    auto bio = memoryBio(pem);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
    if (!key)
        return Error(TLSError{TLSError::Kind::invalidPrivateKey, takeTLSLibraryErrors()});
    TLSPrivateKey k;
    k.key_.reset(key, &EVP_PKEY_free);
    return k;
}

Result<std::shared_ptr<TLSContext>> TLSContext::make(const TLSConfiguration& configuration)
{
    noteBlockingCall("building a TLS context");
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return Error(TLSError{TLSError::Kind::contextFailed, takeTLSLibraryErrors()});
    // From here the context owns ctx, so the early returns below free it through the destructor.
    std::shared_ptr<TLSContext> context(new TLSContext(ctx, configuration.certificateVerification));

    if (configuration.certificateVerification == CertificateVerification::fullVerification) {
        // The default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
        if (SSL_CTX_set_default_verify_paths(ctx) != 1)
            return Error(TLSError{TLSError::Kind::contextFailed, takeTLSLibraryErrors()});
        // A chain that fails verification now aborts the handshake. The host name is not set here,
        // as the configuration holds none.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }

    const auto& chain = configuration.certificateChain;
    if (!chain.empty()) {
        if (SSL_CTX_use_certificate(ctx, chain.front().native()) != 1)
            return Error(TLSError{TLSError::Kind::invalidCertificate, takeTLSLibraryErrors()});
        // Starts at 1 because the leaf is already set. The add1 form takes its own reference, so
        // the TLSCertificate objects keep theirs.
        for (std::size_t i = 1; i < chain.size(); ++i)
            if (SSL_CTX_add1_chain_cert(ctx, chain[i].native()) != 1)
                return Error(TLSError{TLSError::Kind::invalidCertificate, takeTLSLibraryErrors()});
    }
    if (configuration.privateKey) {
        if (SSL_CTX_use_PrivateKey(ctx, configuration.privateKey->native()) != 1)
            return Error(TLSError{TLSError::Kind::invalidPrivateKey, takeTLSLibraryErrors()});
        // The match check needs a certificate to compare with and would fail for a key on its own.
        if (!chain.empty() && SSL_CTX_check_private_key(ctx) != 1)
            return Error(TLSError{TLSError::Kind::invalidPrivateKey,
                                  "the key does not match the certificate; " + takeTLSLibraryErrors()});
    }
    return context;
}

TLSContext::~TLSContext()
{
    // Drops only this object's reference: an SSL made from the context holds its own and keeps it
    // alive.
    SSL_CTX_free(ctx_);
}

}  // namespace vantor
