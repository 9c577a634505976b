#include "app/InstanceChannel.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/LocalSocket.h"

namespace dravo {

namespace {

// A link is short; anything longer is not one of ours.
constexpr qint64 maxMessageBytes = 64 * 1024;
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

}  // namespace

QString InstanceChannel::defaultSocketPath() {
    // Qt makes the runtime folder (mode 0700) when XDG_RUNTIME_DIR is unset.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QStringLiteral("dravo-instance"));
}

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::forward(const QString& link, int timeoutMs) {
    LocalSocket socket;
    if (!socket.connectToServer(socketPath_, timeoutMs)) return false;
    socket.write(link.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QByteArray answer;
    while (answer.size() < acknowledgement.size() && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer.startsWith(acknowledgement);
}

bool InstanceChannel::listen() {
    if (server_) return true;
    // A running program keeps its socket (listening would silently replace
    // it); only a file left over by one that ended is removed.
    if (LocalSocket probe; probe.connectToServer(socketPath_, 1000)) return false;
    LocalServer::removeServer(socketPath_);
    auto* server = new LocalServer(this);
    if (!server->listen(socketPath_)) {
        delete server;
        return false;
    }
    server_ = server;
    connect(server_, &LocalServer::newConnection, this, &InstanceChannel::acceptConnection);
    return true;
}

void InstanceChannel::acceptConnection() {
    while (LocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &LocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &LocalSocket::readyRead, this, [this, socket] {
            if (socket->property("done").toBool()) return;
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maxMessageBytes) socket->abort();
                return;
            }
            QByteArray line = socket->readLine(maxMessageBytes);
            socket->setProperty("done", true);
            socket->write(acknowledgement);
            // Handled after this read handler returns: opening the link asks
            // the user in a modal dialog, and the socket may be gone by the
            // time it closes.
            const QString link = QString::fromUtf8(line.chopped(line.endsWith('\n') ? 1 : 0));
            QMetaObject::invokeMethod(
                this, [this, link] { emit linkReceived(link); }, Qt::QueuedConnection);
        });
    }
}

}  // namespace dravo
