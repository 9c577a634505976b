/*
 * Puts TLS between the socket end of a channel's pipeline and the handlers further in, with
 * OpenSSL working on two memory buffers instead of a socket. Incoming bytes go into networkIn_ and
 * come out of SSL_read as plaintext; outgoing plaintext goes through SSL_write and leaves
 * networkOut_ by way of writeCiphertext(). A state runs from idle through handshaking, sometimes
 * confirming, to active, then closing and closed, and decides what each event does. Writes and
 * flushes made before active are held back and replayed by handshakeDone(). OpenSSL's error queue
 * belongs to the thread, so it is cleared before calls whose errors are examined.
 */
#include "runtime/TLSClientHandler.h"

#include "runtime/Channel.h"
#include "runtime/ChannelHandlerContext.h"
#include "runtime/SocketAddress.h"

#include <arpa/inet.h>
#include <memory>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vantor {

namespace {

constexpr std::size_t plaintextChunk = 16 * 1024;
// The longest stay in State::confirming; when it runs out the handshake counts as done.
constexpr std::chrono::seconds confirmationWait{5};

// Handshake message types (RFC 8446, 4).
constexpr unsigned char newSessionTicket = 4;
constexpr unsigned char certificateRequest = 13;
constexpr unsigned char keyUpdate = 24;

// A certificate name as one line ("CN=Example CA, O=Example").
std::string nameText(const X509_NAME* name)
{
    if (!name)
        return "an unnamed issuer";
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // With ASN1_STRFLGS_ESC_MSB cleared, letters outside ASCII print as UTF-8 and not as backslash
    // escapes.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return "an unreadable name";
    char* data = nullptr;
    // data points into the BIO's own memory, so it is copied into the string before bio is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return "\u201c" + std::string(data, std::size_t(size)) + "\u201d";
}

// The DNS names and IP addresses a certificate is for (its subject
// alternative names; without them, its common name).
std::vector<std::string> certificateNames(X509* certificate)
{
    std::vector<std::string> names;
    // Null when the certificate has no such extension. Otherwise the decoded list belongs to this
    // function and is freed below.
    auto* alternatives = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (alternatives) {
        for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
            if (name->type == GEN_DNS) {
                const ASN1_STRING* text = name->d.dNSName;
                names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                   std::size_t(ASN1_STRING_length(text)));
            } else if (name->type == GEN_IPADD) {
                // The address is raw bytes in network order, 4 for IPv4 or 16 for IPv6; an entry
                // of another length is skipped.
                const ASN1_OCTET_STRING* address = name->d.iPAddress;
                const int length = ASN1_STRING_length(address);
                char text[INET6_ADDRSTRLEN] = {};
                if ((length == 4 || length == 16) &&
                    inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(address), text, sizeof text))
                    names.emplace_back(text);
            }
        }
        GENERAL_NAMES_free(alternatives);
    }
    // Also reached when the extension exists but yields neither a DNS name nor an IP address.
    if (names.empty()) {
        const X509_NAME* subject = X509_get_subject_name(certificate);
        const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (index >= 0) {
            const ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               std::size_t(ASN1_STRING_length(text)));
        }
    }
    return names;
}

// Joins at most eight names, so a certificate with ten shows eight of them and then " and 2 more".
std::string nameList(const std::vector<std::string>& names)
{
    constexpr std::size_t shown = 8;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
        if (i > 0)
            text += ", ";
        // Names come from the server: no control characters reach the user.
        for (char c : names[i])
            text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    if (names.size() > shown)
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// Why the check of `certificate` failed with `error`, for a user.
std::string verifyFailureReason(int error, X509* certificate, const std::string& checkedHost)
{
    switch (error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
        // The host first: a status line too narrow for all is cut at its end.
        const auto names = certificateNames(certificate);
        if (names.empty())
            return checkedHost + " is not a name in the server's certificate, which names no host";
        return checkedHost + " is not a name in the server's certificate (" + nameList(names) + ")";
    }
    // The chain stops at this certificate because its issuer was not found, so the issuer's name
    // is the useful one. In the self-signed cases below the certificate itself is the untrusted
    // one, and its subject is named.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return "the certificate's issuer " + nameText(X509_get_issuer_name(certificate)) + " is not trusted";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        // The server sent the authority itself, which is not trusted here.
        return "the certificate's issuer " + nameText(X509_get_subject_name(certificate)) + " is not trusted";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return "the server's certificate " + nameText(X509_get_subject_name(certificate)) +
               " is self-signed and not trusted";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "the certificate " + nameText(X509_get_subject_name(certificate)) + " has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the certificate " + nameText(X509_get_subject_name(certificate)) + " is not valid yet";
    default:
        return X509_verify_cert_error_string(error);
    }
}

}  // namespace

Result<std::shared_ptr<TLSClientHandler>> TLSClientHandler::make(std::shared_ptr<TLSContext> context,
                                                                 std::optional<std::string> serverHostname,
                                                                 EventLoop& loop)
{
    // A null byte inside the name would cut it short at the c_str() calls below, so the announced
    // name would differ from the given one.
    if (serverHostname &&
        (serverHostname->empty() || serverHostname->size() > 255 || serverHostname->find('\0') != std::string::npos))
        return Error(TLSError{TLSError::Kind::invalidServerName, {}});
    ERR_clear_error();
    SSL* ssl = SSL_new(context->native());
    if (!ssl)
        return Error(TLSError{TLSError::Kind::contextFailed, takeTLSLibraryErrors()});
    // The handler owns ssl from here on, so the error returns below free it through the
    // destructor.
    std::shared_ptr<TLSClientHandler> handler(new TLSClientHandler(context, ssl, loop));

    if (serverHostname) {
        // An IPv6 literal may come in brackets, which the address check below does not accept, so
        // "[::1]" is used as "::1".
        const bool ip = SocketAddress::isIPLiteral(*serverHostname);
        std::string host = *serverHostname;
        if (ip && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        // An IP address is never sent as a server name.
        if (!ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
            return Error(TLSError{TLSError::Kind::invalidServerName, takeTLSLibraryErrors()});
        if (context->verification() == CertificateVerification::fullVerification) {
            handler->checkedHost_ = host;
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            // A wildcard must fill a whole label: "*.example.com" can match, "w*.example.com"
            // cannot.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            // An IP address is compared with the certificate's address entries, a host name with
            // its DNS names, so each needs its own setter.
            int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
            if (ok != 1)
                return Error(TLSError{TLSError::Kind::invalidServerName, takeTLSLibraryErrors()});
        }
    }
    return handler;
}

TLSClientHandler::TLSClientHandler(std::shared_ptr<TLSContext> context, SSL* ssl, EventLoop& loop)
    : context_(std::move(context)), ssl_(ssl), handshake_(loop)
{
    networkIn_ = BIO_new(BIO_s_mem());
    networkOut_ = BIO_new(BIO_s_mem());
    // An empty input BIO means "wait for more", not end of stream.
    BIO_set_mem_eof_return(networkIn_, -1);
    // Passes ownership of both BIOs to the SSL object; networkIn_ and networkOut_ are borrowed
    // pointers from here on.
    SSL_set_bio(ssl_, networkIn_, networkOut_);
    SSL_set_connect_state(ssl_);
    SSL_set_msg_callback(ssl_, &TLSClientHandler::observeMessage);
    SSL_set_msg_callback_arg(ssl_, this);
    // The verify callback has no argument for user data, so verifyCertificate() finds its handler
    // through this pointer.
    SSL_set_app_data(ssl_, this);
    if (context_->verification() == CertificateVerification::fullVerification)
        SSL_set_verify(ssl_, SSL_VERIFY_PEER, &TLSClientHandler::verifyCertificate);
}

// OpenSSL calls this as it checks the certificate chain, with preverified at 0 when a check
// failed. Returning 0 ends the handshake. The reason is worked out here, while the certificate
// concerned is still at hand, and kept for handshakeError(); the first one recorded stands.
int TLSClientHandler::verifyCertificate(int preverified, X509_STORE_CTX* store)
{
    if (preverified)
        return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* handler = ssl ? static_cast<TLSClientHandler*>(SSL_get_app_data(ssl)) : nullptr;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (handler && handler->verifyReason_.empty() && certificate)
        handler->verifyReason_ =
            verifyFailureReason(X509_STORE_CTX_get_error(store), certificate, handler->checkedHost_);
    return 0;
}

// Watches the handshake messages that arrive, also those after the handshake proper, and notes two
// facts from the first byte, which is the message type. A certificate request makes
// advanceHandshake() consider State::confirming. A session ticket or key update counts as the
// server having accepted the client, which ends that state.
void TLSClientHandler::observeMessage(int writing, int, int contentType, const void* bytes, std::size_t length, SSL*,
                                      void* self)
{
    if (writing || contentType != SSL3_RT_HANDSHAKE || length == 0)
        return;
    auto* handler = static_cast<TLSClientHandler*>(self);
    const unsigned char type = *static_cast<const unsigned char*>(bytes);
    if (type == certificateRequest)
        handler->certificateRequested_ = true;
    else if (type == newSessionTicket || type == keyUpdate)
        handler->serverCarriedOn_ = true;
}

TLSClientHandler::~TLSClientHandler()
{
    // Frees the two BIOs as well.
    SSL_free(ssl_);
}

// On a channel that is already active the handshake starts here rather than waiting for
// channelActive(). Should both happen, the idle check in startHandshake() makes the second a
// no-op.
void TLSClientHandler::handlerAdded(ChannelHandlerContext& ctx)
{
    if (ctx.channel().isActive())
        startHandshake(ctx);
}

void TLSClientHandler::channelActive(ChannelHandlerContext& ctx)
{
    // Started before the event goes inwards, so the handshake's first message is handed on ahead
    // of anything the inner handlers do in response.
    startHandshake(ctx);
    ctx.fireChannelActive();
}

void TLSClientHandler::startHandshake(ChannelHandlerContext& ctx)
{
    if (state_ != State::idle)
        return;
    state_ = State::handshaking;
    advanceHandshake(ctx);
}

// A failed certificate check takes precedence over the library's error queue, because
// verifyReason_ says more than the general handshake error found there.
Error TLSClientHandler::handshakeError()
{
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        return TLSError{TLSError::Kind::certificateVerificationFailed, X509_verify_cert_error_string(verify),
                        verifyReason_};
    }
    return libraryFailure(TLSError::Kind::handshakeFailed);
}

// Adds a readable reason to the library's errors when the first of them is recognised. That first
// error is peeked before takeTLSLibraryErrors() collects the queue. Errors from outside the SSL
// part of the library get no reason.
TLSError TLSClientHandler::libraryFailure(TLSError::Kind kind)
{
    const unsigned long first = ERR_peek_error();
    TLSError error{kind, takeTLSLibraryErrors()};
    if (ERR_GET_LIB(first) != ERR_LIB_SSL)
        return error;
    const int reason = ERR_GET_REASON(first);
    const bool sentCertificate = SSL_get_certificate(ssl_) != nullptr;
    // A reply in plain text is parsed as a TLS record header: its second and third bytes are taken
    // for the version and the next two for the length, which leads to these errors.
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG) {
        error.reason = "the server did not answer in TLS: is TLS on for this port?";
        return error;
    }
    // OpenSSL reports a received alert as its number plus this offset of 1000. A
    // handshake_failure, alert 40, arrives as 1040, and the subtraction below gives 40 again.
    if (reason <= SSL_AD_REASON_OFFSET)
        return error;
    // An alert the server sent.
    switch (reason - SSL_AD_REASON_OFFSET) {
    case SSL_AD_CERTIFICATE_REQUIRED:
        error.reason = "the server wants a client certificate";
        break;
    case SSL_AD_HANDSHAKE_FAILURE:
        // This alert is a general one. It is put down to a missing client certificate only if the
        // server asked for one and none was set on this connection.
        if (certificateRequested_ && !sentCertificate)
            error.reason = "the server wants a client certificate";
        else
            error.reason = "the server refused the connection's TLS settings";
        break;
    case SSL_AD_UNKNOWN_CA:
        error.reason = "the server does not trust the issuer of the client certificate";
        break;
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
        error.reason = "the server did not accept the client certificate";
        break;
    case SSL_AD_CERTIFICATE_EXPIRED:
        error.reason = "the server says the client certificate has expired";
        break;
    case SSL_AD_CERTIFICATE_REVOKED:
        error.reason = "the server says the client certificate was revoked";
        break;
    case SSL_AD_PROTOCOL_VERSION:
        error.reason = "the server and this client have no TLS version in common";
        break;
    default:
        break;
    }
    return error;
}

// Runs the handshake as far as the bytes in networkIn_ allow. It is called once to start and again
// for each read while handshaking, and ends in waiting for more input, in confirming, in
// handshakeDone() or in fail().
void TLSClientHandler::advanceHandshake(ChannelHandlerContext& ctx)
{
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
        // In TLS 1.3 the client finishes before the server has judged its certificate, so a
        // refusal arrives only afterwards. When a certificate was requested and nothing yet shows
        // acceptance, success is not reported at once.
        if (SSL_version(ssl_) == TLS1_3_VERSION && certificateRequested_ && !serverCarriedOn_) {
            state_ = State::confirming;
            // Asks the server to update its keys too. Its answering key update is seen by
            // observeMessage(), which sets serverCarriedOn_, so even a server with no data to send
            // gives a sign.
            SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED);
            SSL_do_handshake(ssl_);  // sends the key update
            writeCiphertext(ctx, std::nullopt, true);
            // A server that answers neither with data nor with a key update
            // (which it must) is not waited for beyond this.
            std::weak_ptr<ChannelHandlerContext> weak = ctx.shared_from_this();
            // The task may run after the question is settled: the weak pointer, the removal check
            // and the state check then make it do nothing.
            ctx.eventLoop().scheduleTask(confirmationWait, [weak, this] {
                if (auto context = weak.lock(); context && !context->isRemoved() && state_ == State::confirming)
                    handshakeDone(*context, false);
            });
            // The server's answer may have come with the last handshake bytes.
            readPlaintext(ctx);
            return;
        }
        handshakeDone(ctx, true);
        return;
    }
    int error = SSL_get_error(ssl_, rc);
    // OpenSSL needs more from the server. What it has produced so far must be flushed first, since
    // the server may be waiting for it; channelRead() continues from there.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        writeCiphertext(ctx, std::nullopt, true);
        return;
    }
    // Read at once, while the error queue still holds what SSL_do_handshake left.
    Error failure = handshakeError();
    // Send the alert that explains the failure to the server, then fail.
    writeCiphertext(ctx, std::nullopt, true);
    fail(ctx, failure);
}

// Opens the connection for data: the last handshake bytes leave, the handshake promise succeeds,
// and the held writes follow in the order they were made, then one flush if any was asked for.
// readPending is false when the caller is readPlaintext() itself, which already has the data, or
// the confirmation timer.
void TLSClientHandler::handshakeDone(ChannelHandlerContext& ctx, bool readPending)
{
    state_ = State::active;
    // Flushed by itself, so the last handshake message leaves even if no write is waiting.
    writeCiphertext(ctx, std::nullopt, true);
    handshake_.succeed();
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& w : queued)
        encryptAndWrite(ctx, std::move(w.bytes), std::move(w.promise));
    if (flushQueued_) {
        flushQueued_ = false;
        ctx.flush();
    }
    // Application data may have come with the last handshake bytes.
    if (readPending)
        readPlaintext(ctx);
}

void TLSClientHandler::channelRead(ChannelHandlerContext& ctx, Message&& message)
{
    auto* bytes = message.as<ByteBuffer>();
    if (!bytes || state_ == State::closed)
        return;
    auto view = bytes->readable();
    // BIO_write copies the bytes, so the message may go away afterwards. While idle they just stay
    // in networkIn_ until the handshake starts.
    if (!view.empty())
        BIO_write(networkIn_, view.data(), static_cast<int>(view.size()));
    if (state_ == State::handshaking)
        advanceHandshake(ctx);
    else if (state_ == State::confirming || state_ == State::active || state_ == State::closing)
        readPlaintext(ctx);
}

// Decrypts all that has arrived into one buffer, so the inner handlers get at most one message per
// call. A close or failure met on the way is remembered and acted on after the loop, once the
// plaintext before it has been dealt with.
void TLSClientHandler::readPlaintext(ChannelHandlerContext& ctx)
{
    ByteBuffer plaintext;
    bool peerClosed = false;
    std::optional<Error> failure;
    for (;;) {
        ERR_clear_error();
        // A TLS record carries at most 16 KiB of plaintext and SSL_read returns data from one
        // record at a time, so a full record fits in one pass.
        auto room = plaintext.writableSpan(plaintextChunk);
        int n = SSL_read(ssl_, room.data(), static_cast<int>(room.size()));
        if (n > 0) {
            plaintext.moveWriterIndex(static_cast<std::size_t>(n));
            continue;
        }
        int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            break;
        // The server sent close_notify, an orderly end and not a failure.
        if (error == SSL_ERROR_ZERO_RETURN)
            peerClosed = true;
        else
            failure = Error(libraryFailure(TLSError::Kind::protocolError));
        break;
    }
    // Reading may produce output (key updates, alerts).
    writeCiphertext(ctx, std::nullopt, true);
    if (state_ == State::confirming) {
        if (failure) {
            // The server's alert explains the refusal (e.g. "certificate required").
            TLSError refused = *failure->as<TLSError>();
            // failure is set from libraryFailure() alone, so it holds a TLSError. Its kind changes
            // from protocolError because the handshake promise is still open.
            refused.kind = TLSError::Kind::handshakeFailed;
            return fail(ctx, refused);
        }
        if (peerClosed)
            return fail(ctx, TLSError{TLSError::Kind::closedDuringHandshake, {}});
        // Neither a ticket, a key update nor data has come, so the wait goes on. The plaintext is
        // empty here and nothing is lost by returning.
        if (!serverCarriedOn_ && !plaintext.isReadable())
            return;
        // Data read now goes inwards after the waiting writes have left.
        handshakeDone(ctx, false);
    }
    // Delivered before the failure or close below, so data the server sent ahead of its end still
    // arrives.
    if (plaintext.isReadable())
        ctx.fireChannelRead(std::move(plaintext));
    // A close_notify closes the channel only while active; in closing, that is already under way.
    if (failure)
        fail(ctx, *failure);
    else if (peerClosed && state_ == State::active)
        ctx.close();
}

// Takes ByteBuffer messages and fails the promise of any other kind, giving the type's name as the
// detail. Until the state is active, bytes and promise wait together in queued_, so nothing leaves
// unencrypted.
void TLSClientHandler::write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise)
{
    auto* bytes = message.as<ByteBuffer>();
    if (!bytes) {
        if (promise)
            promise->fail(RuntimeError{RuntimeError::Kind::unsupportedMessage, message.type().name()});
        return;
    }
    switch (state_) {
    case State::idle:
    case State::handshaking:
    case State::confirming:
        queued_.push_back({std::move(*bytes), std::move(promise)});
        return;
    case State::active:
        encryptAndWrite(ctx, std::move(*bytes), std::move(promise));
        return;
    case State::closing:
    case State::closed:
        if (promise)
            promise->fail(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}});
        return;
    }
}

// The promise given for the plaintext travels with the ciphertext and so reports on the write
// further out. An empty buffer skips SSL_write but still passes its promise on.
void TLSClientHandler::encryptAndWrite(ChannelHandlerContext& ctx, ByteBuffer plaintext,
                                       std::optional<Promise<void>> promise)
{
    auto view = plaintext.readable();
    if (!view.empty()) {
        ERR_clear_error();
        // With a memory BIO underneath a write never waits: it is all or an error.
        int n = SSL_write(ssl_, view.data(), static_cast<int>(view.size()));
        if (n <= 0) {
            Error error = TLSError{TLSError::Kind::protocolError, takeTLSLibraryErrors()};
            if (promise)
                promise->fail(error);
            fail(ctx, error);
            return;
        }
    }
    // Not flushed here: the writer decides that with flush(), and several writes can leave
    // together.
    writeCiphertext(ctx, std::move(promise), false);
}

// Moves all that OpenSSL has produced from networkOut_ into one outgoing write. The callers that
// only want leftovers sent pass no promise.
void TLSClientHandler::writeCiphertext(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise, bool flush)
{
    std::size_t pending = BIO_ctrl_pending(networkOut_);
    if (pending == 0) {
        // With nothing to send there is no write to complete the promise, so it succeeds here.
        if (promise)
            promise->succeed();
        return;
    }
    ByteBuffer out = ByteBuffer::withCapacity(pending);
    auto room = out.writableSpan(pending);
    int n = BIO_read(networkOut_, room.data(), static_cast<int>(pending));
    if (n > 0)
        out.moveWriterIndex(static_cast<std::size_t>(n));
    ctx.write(std::move(out), std::move(promise));
    if (flush)
        ctx.flush();
}

// Before active the writes concerned are still in queued_, so the request is remembered and
// handshakeDone() carries it out once they are encrypted.
void TLSClientHandler::flush(ChannelHandlerContext& ctx)
{
    if (state_ == State::idle || state_ == State::handshaking || state_ == State::confirming)
        flushQueued_ = true;
    else
        ctx.flush();
}

// Only an active connection says goodbye with close_notify; before that the channel is closed
// directly. A repeated close goes straight on, leaving the channel to answer its promise.
void TLSClientHandler::close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise)
{
    if (state_ == State::closing || state_ == State::closed) {
        ctx.close(std::move(promise));
        return;
    }
    const bool sendCloseNotify = state_ == State::active;
    // Set before the queued promises fail, so a write made in response is refused rather than
    // queued again.
    state_ = State::closing;
    failQueued(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}});
    if (!sendCloseNotify) {
        ctx.close(std::move(promise));
        return;
    }
    ERR_clear_error();
    // Puts close_notify into networkOut_; the server's own is not waited for.
    SSL_shutdown(ssl_);
    // Close once close_notify has left (or could not leave).
    Promise<void> sent(ctx.eventLoop());
    writeCiphertext(ctx, sent, true);
    auto* context = &ctx;
    auto keepContext = ctx.shared_from_this();
    // Runs whether the write succeeded or failed. keepContext holds the context alive until then,
    // as the raw pointer alone would not.
    sent.futureResult().whenComplete([context, keepContext, promise = std::move(promise)](const Result<void>&) mutable {
        context->close(std::move(promise));
    });
}

void TLSClientHandler::channelInactive(ChannelHandlerContext& ctx)
{
    // Tested before the state is overwritten, since it tells whether the handshake was still open.
    if (state_ == State::idle || state_ == State::handshaking || state_ == State::confirming)
        handshake_.fail(TLSError{TLSError::Kind::closedDuringHandshake, {}});
    state_ = State::closed;
    failQueued(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}});
    ctx.fireChannelInactive();
}

// Once removed, the handler gets no further events, so a handshake or write still waiting is
// failed here and no caller is left hanging.
void TLSClientHandler::handlerRemoved(ChannelHandlerContext&)
{
    handshake_.fail(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, "the TLS handler was removed"});
    failQueued(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}});
}

void TLSClientHandler::failQueued(const Error& error)
{
    // The queue is emptied before any promise fails, so code that reacts by coming back to this
    // handler does not change the list being walked.
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& w : queued)
        if (w.promise)
            w.promise->fail(error);
}

// The common end for errors. The state becomes closed first, which turns a nested call into a
// no-op; then the handshake and the queued writes fail, the inner handlers hear of the error, and
// the channel closes. ctx.close() goes on from this handler's place in the pipeline, so no
// close_notify is sent.
void TLSClientHandler::fail(ChannelHandlerContext& ctx, Error error)
{
    if (state_ == State::closed)
        return;
    state_ = State::closed;
    handshake_.fail(error);
    failQueued(error);
    ctx.fireErrorCaught(error);
    ctx.close();
}

}  // namespace vantor
