#pragma once

#include "runtime/ByteBuffer.h"
#include "runtime/ChannelHandler.h"
#include "runtime/EventLoop.h"
#include "runtime/TLSConfiguration.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace vantor {

// Client TLS at the socket end of a pipeline, over memory BIOs: ciphertext
// comes from and goes to the socket side, plaintext travels inwards and
// comes from the inner side.
//
// The handshake starts as soon as the channel is active. Writes that arrive
// before it completes wait here, in order, and leave once it is done.
//
// In TLS 1.3 a server that asked for a client certificate judges it only
// after the client's side of the handshake has finished. So that a refused
// (or missing) certificate fails the handshake rather than the first
// request, the handshake then counts as done only once the server has shown
// that it carries on: the client asks for a key update, which the server
// must answer (a session ticket or any data counts as well). A server that
// stays silent is taken as content after 5 seconds. A
// failure (handshake, certificate, protocol) fails the handshake future and
// the waiting writes, reaches the handlers inwards as errorCaught with a
// TLSError, and closes the channel. Close sends close_notify first.
class TLSClientHandler final : public ChannelHandler {
public:
    // serverHostname: a DNS name is sent as server name indication and, with
    // full verification, checked against the certificate; an IP literal is
    // checked as an IP address and never sent as a name; none (Unix-domain)
    // means neither. Fails for an empty or over-long name or one with NUL.
    // The handshake future completes on `loop`, the channel's loop.
    static Result<std::shared_ptr<TLSClientHandler>> make(std::shared_ptr<TLSContext> context,
                                                          std::optional<std::string> serverHostname, EventLoop& loop);
    ~TLSClientHandler() override;

    Future<void> handshakeFuture() const { return handshake_.futureResult(); }

    void handlerAdded(ChannelHandlerContext& ctx) override;
    void handlerRemoved(ChannelHandlerContext& ctx) override;
    void channelActive(ChannelHandlerContext& ctx) override;
    void channelInactive(ChannelHandlerContext& ctx) override;
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override;
    void write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise) override;
    void flush(ChannelHandlerContext& ctx) override;
    void close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise) override;
    // The socket's bytes are ciphertext: room for the plaintext is no place to read them into.
    void readInto(ChannelHandlerContext&, ByteBuffer&&) override {}
    std::string_view defaultName() const override { return "TLSClientHandler"; }

private:
    // confirming: our side of a TLS 1.3 handshake is done, the server's
    // verdict on our certificate is awaited.
    enum class State { idle, handshaking, confirming, active, closing, closed };

    TLSClientHandler(std::shared_ptr<TLSContext> context, SSL* ssl, EventLoop& loop);

    void startHandshake(ChannelHandlerContext& ctx);
    void advanceHandshake(ChannelHandlerContext& ctx);
    void handshakeDone(ChannelHandlerContext& ctx, bool readPending);
    static void observeMessage(int writing, int version, int contentType, const void* bytes, std::size_t length,
                               SSL* ssl, void* self);
    static int verifyCertificate(int preverified, X509_STORE_CTX* store);
    void readPlaintext(ChannelHandlerContext& ctx);
    void encryptAndWrite(ChannelHandlerContext& ctx, ByteBuffer plaintext, std::optional<Promise<void>> promise);
    // Moves ciphertext that the TLS engine produced to the socket side.
    void writeCiphertext(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise, bool flush);
    void fail(ChannelHandlerContext& ctx, Error error);
    void failQueued(const Error& error);
    Error handshakeError();
    // A failure of the TLS library (its error queue, which this empties),
    // with the reason in plain words where it names one.
    TLSError libraryFailure(TLSError::Kind kind);

    struct QueuedWrite {
        ByteBuffer bytes;
        std::optional<Promise<void>> promise;
    };

    std::shared_ptr<TLSContext> context_;
    SSL* ssl_;
    BIO* networkIn_ = nullptr;   // ciphertext from the socket, owned by ssl_
    BIO* networkOut_ = nullptr;  // ciphertext for the socket, owned by ssl_
    State state_ = State::idle;
    Promise<void> handshake_;
    std::deque<QueuedWrite> queued_;
    bool flushQueued_ = false;
    bool certificateRequested_ = false;  // the server sent a CertificateRequest
    bool serverCarriedOn_ = false;       // a post-handshake message came from the server
    std::string checkedHost_;            // the name or IP the certificate must hold; empty: none
    std::string verifyReason_;           // why the first certificate check failed, in plain words
};

}  // namespace vantor
