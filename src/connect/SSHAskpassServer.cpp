/*
 * Serves password and confirmation questions over a local socket. Each accepted connection carries
 * one question, collected in the socket's own properties until it is complete, then checked
 * against the token and passed to the handler. The handler gets a reply function it may call
 * later, which writes the answer and disconnects. The sockets are children of the server object,
 * which is how closing finds them.
 */
#include "connect/SSHAskpassServer.h"

#include <QPointer>
#include <QRandomGenerator>

#include "askpass/AskpassProtocol.h"
#include "platform/LocalSocket.h"

namespace dravo {

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Differences are gathered with OR over the whole length; leaving at the first mismatch would
    // let the time show how many leading bytes were right.
    for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

SSHAskpassServer::SSHAskpassServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), directory_(QDir::tempPath() + QStringLiteral("/dravo-ssh-XXXXXX")) {
    // 32 bytes from the system's secure source (getrandom).
    QByteArray random(32, Qt::Uninitialized);
    // The generator fills whole quint32 values, so the array size must stay a multiple of 4: 32
    // bytes are 8 values.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + random.size()));
    // Hex gives 64 characters and no newline, which matters because newlines separate the fields
    // of a message.
    token_ = random.toHex();
}

SSHAskpassServer::~SSHAskpassServer() { close(); }

QString SSHAskpassServer::socketPath() const { return directory_.filePath(QStringLiteral("askpass")); }

bool SSHAskpassServer::listen() {
    // QTemporaryDir makes its folder with mode 0700: only the user reaches
    // the socket inside.
    if (!directory_.isValid()) {
        errorText_ = tr("Could not create a private folder for the SSH password helper: %1")
                         .arg(directory_.errorString());
        return false;
    }
    server_ = new LocalServer(this);
    if (!server_->listen(socketPath())) {
        errorText_ = tr("Could not open the SSH password helper's socket: %1").arg(server_->errorString());
        return false;
    }
    connect(server_, &LocalServer::newConnection, this, &SSHAskpassServer::accept);
    return true;
}

void SSHAskpassServer::close() {
    if (server_) server_->close();
    // Finds the open sockets through the parent that accept() gave them.
    for (auto* socket : findChildren<LocalSocket*>()) socket->abort();
}

void SSHAskpassServer::accept() {
    while (LocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &LocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &LocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Data may have arrived before readyRead was connected, so look once without waiting for
        // the signal.
        read(socket);
    }
}

void SSHAskpassServer::read(LocalSocket* socket) {
    if (socket->property("asked").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // The limit applies to everything collected so far, not to one chunk, so a message sent in
    // small pieces is bounded too.
    if (buffer.size() > qsizetype(askpass::maxMessageBytes)) {
        socket->abort();
        return;
    }
    // A question is three lines, each ended by a newline: token, kind, prompt in hex. With two
    // newlines the text is stored and the next read continues it; with three, split gives at least
    // four parts, so lines[0] to lines[2] exist.
    if (buffer.count('\n') < 3) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", QVariant());
    // Set before the handler runs, so bytes that arrive while the question is open are discarded
    // above instead of asking again.
    socket->setProperty("asked", true);

    const QList<QByteArray> lines = buffer.split('\n');
    const QByteArray& kindText = lines[1];
    const auto prompt = askpass::fromHex(std::string_view(lines[2].constData(), std::size_t(lines[2].size())));
    const bool valid = constantTimeEquals(lines[0], token_) && prompt &&
                       (kindText == askpass::kindSecret.data() || kindText == askpass::kindConfirm.data());
    // The helper may disconnect before the user answers, which deletes the socket; the guarded
    // pointer is then null and the reply does nothing.
    QPointer<LocalSocket> guarded(socket);
    auto reply = [guarded](std::optional<QString> answer) {
        if (!guarded) return;
        // The answer "ab" goes out as "OK 6162". Hex keeps a newline inside an answer from ending
        // the line early, and an empty answer still begins with OK, unlike a refusal.
        const QByteArray text = answer ? "OK " + QByteArray::fromStdString(askpass::toHex(answer->toStdString())) + "\n"
                                       : QByteArray("NO\n");
        guarded->write(text);
        guarded->disconnectFromServer();
    };
    if (!valid) {
        reply(std::nullopt);
        return;
    }
    const Kind kind = kindText == askpass::kindConfirm.data() ? Kind::confirm : Kind::secret;
    handler_(kind, QString::fromStdString(*prompt), reply);
}

}  // namespace dravo
