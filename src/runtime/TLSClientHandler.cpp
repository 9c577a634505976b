#include "runtime/TLSClientHandler.h"

#include "runtime/Channel.h"
#include "runtime/ChannelHandlerContext.h"
#include "runtime/SocketAddress.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vantor {

namespace {

constexpr std::size_t plaintextChunk = 16 * 1024;
constexpr std::chrono::seconds confirmationWait{5};

// Handshake message types (RFC 8446, 4).
constexpr unsigned char newSessionTicket = 4;
constexpr unsigned char certificateRequest = 13;
constexpr unsigned char keyUpdate = 24;

}  // namespace

Result<std::shared_ptr<TLSClientHandler>> TLSClientHandler::make(std::shared_ptr<TLSContext> context,
                                                                 std::optional<std::string> serverHostname,
                                                                 EventLoop& loop)
{
    if (serverHostname &&
        (serverHostname->empty() || serverHostname->size() > 255 || serverHostname->find('\0') != std::string::npos))
        return Error(TLSError{TLSError::Kind::invalidServerName, {}});
    ERR_clear_error();
    SSL* ssl = SSL_new(context->native());
    if (!ssl)
        return Error(TLSError{TLSError::Kind::contextFailed, takeTLSLibraryErrors()});
    std::shared_ptr<TLSClientHandler> handler(new TLSClientHandler(context, ssl, loop));

    if (serverHostname) {
        const bool ip = SocketAddress::isIPLiteral(*serverHostname);
        std::string host = *serverHostname;
        if (ip && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        // An IP address is never sent as a server name.
        if (!ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
            return Error(TLSError{TLSError::Kind::invalidServerName, takeTLSLibraryErrors()});
        if (context->verification() == CertificateVerification::fullVerification) {
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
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
    SSL_set_bio(ssl_, networkIn_, networkOut_);
    SSL_set_connect_state(ssl_);
    SSL_set_msg_callback(ssl_, &TLSClientHandler::observeMessage);
    SSL_set_msg_callback_arg(ssl_, this);
}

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
    SSL_free(ssl_);
}

void TLSClientHandler::handlerAdded(ChannelHandlerContext& ctx)
{
    if (ctx.channel().isActive())
        startHandshake(ctx);
}

void TLSClientHandler::channelActive(ChannelHandlerContext& ctx)
{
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

Error TLSClientHandler::handshakeError()
{
    long verify = SSL_get_verify_result(ssl_);
    std::string library = takeTLSLibraryErrors();
    if (verify != X509_V_OK)
        return TLSError{TLSError::Kind::certificateVerificationFailed, X509_verify_cert_error_string(verify)};
    return TLSError{TLSError::Kind::handshakeFailed, library};
}

void TLSClientHandler::advanceHandshake(ChannelHandlerContext& ctx)
{
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
        if (SSL_version(ssl_) == TLS1_3_VERSION && certificateRequested_ && !serverCarriedOn_) {
            state_ = State::confirming;
            SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED);
            SSL_do_handshake(ssl_);  // sends the key update
            writeCiphertext(ctx, std::nullopt, true);
            // A server that answers neither with data nor with a key update
            // (which it must) is not waited for beyond this.
            std::weak_ptr<ChannelHandlerContext> weak = ctx.shared_from_this();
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
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        writeCiphertext(ctx, std::nullopt, true);
        return;
    }
    Error failure = handshakeError();
    // Send the alert that explains the failure to the server, then fail.
    writeCiphertext(ctx, std::nullopt, true);
    fail(ctx, failure);
}

void TLSClientHandler::handshakeDone(ChannelHandlerContext& ctx, bool readPending)
{
    state_ = State::active;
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
    if (!view.empty())
        BIO_write(networkIn_, view.data(), static_cast<int>(view.size()));
    if (state_ == State::handshaking)
        advanceHandshake(ctx);
    else if (state_ == State::confirming || state_ == State::active || state_ == State::closing)
        readPlaintext(ctx);
}

void TLSClientHandler::readPlaintext(ChannelHandlerContext& ctx)
{
    ByteBuffer plaintext;
    bool peerClosed = false;
    std::optional<Error> failure;
    for (;;) {
        ERR_clear_error();
        auto room = plaintext.writableSpan(plaintextChunk);
        int n = SSL_read(ssl_, room.data(), static_cast<int>(room.size()));
        if (n > 0) {
            plaintext.moveWriterIndex(static_cast<std::size_t>(n));
            continue;
        }
        int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            break;
        if (error == SSL_ERROR_ZERO_RETURN)
            peerClosed = true;
        else
            failure = Error(TLSError{TLSError::Kind::protocolError, takeTLSLibraryErrors()});
        break;
    }
    // Reading may produce output (key updates, alerts).
    writeCiphertext(ctx, std::nullopt, true);
    if (state_ == State::confirming) {
        if (failure) {
            // The server's alert explains the refusal (e.g. "certificate required").
            return fail(ctx, TLSError{TLSError::Kind::handshakeFailed, failure->as<TLSError>()->detail});
        }
        if (peerClosed)
            return fail(ctx, TLSError{TLSError::Kind::closedDuringHandshake, {}});
        if (!serverCarriedOn_ && !plaintext.isReadable())
            return;
        // Data read now goes inwards after the waiting writes have left.
        handshakeDone(ctx, false);
    }
    if (plaintext.isReadable())
        ctx.fireChannelRead(std::move(plaintext));
    if (failure)
        fail(ctx, *failure);
    else if (peerClosed && state_ == State::active)
        ctx.close();
}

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
    writeCiphertext(ctx, std::move(promise), false);
}

void TLSClientHandler::writeCiphertext(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise, bool flush)
{
    std::size_t pending = BIO_ctrl_pending(networkOut_);
    if (pending == 0) {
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

void TLSClientHandler::flush(ChannelHandlerContext& ctx)
{
    if (state_ == State::idle || state_ == State::handshaking || state_ == State::confirming)
        flushQueued_ = true;
    else
        ctx.flush();
}

void TLSClientHandler::close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise)
{
    if (state_ == State::closing || state_ == State::closed) {
        ctx.close(std::move(promise));
        return;
    }
    const bool sendCloseNotify = state_ == State::active;
    state_ = State::closing;
    failQueued(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}});
    if (!sendCloseNotify) {
        ctx.close(std::move(promise));
        return;
    }
    ERR_clear_error();
    SSL_shutdown(ssl_);
    // Close once close_notify has left (or could not leave).
    Promise<void> sent(ctx.eventLoop());
    writeCiphertext(ctx, sent, true);
    auto* context = &ctx;
    auto keepContext = ctx.shared_from_this();
    sent.futureResult().whenComplete([context, keepContext, promise = std::move(promise)](const Result<void>&) mutable {
        context->close(std::move(promise));
    });
}

void TLSClientHandler::channelInactive(ChannelHandlerContext& ctx)
{
    if (state_ == State::idle || state_ == State::handshaking || state_ == State::confirming)
        handshake_.fail(TLSError{TLSError::Kind::closedDuringHandshake, {}});
    state_ = State::closed;
    failQueued(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}});
    ctx.fireChannelInactive();
}

void TLSClientHandler::handlerRemoved(ChannelHandlerContext&)
{
    handshake_.fail(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, "the TLS handler was removed"});
    failQueued(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}});
}

void TLSClientHandler::failQueued(const Error& error)
{
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& w : queued)
        if (w.promise)
            w.promise->fail(error);
}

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
