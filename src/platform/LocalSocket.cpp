/*
 * Moves bytes between non-blocking Unix domain sockets and in-memory buffers, with Qt socket
 * notifiers deciding when to read, write or accept. A descriptor enters a socket through adopt(),
 * either from connectToServer() or from the server's acceptAll(). From then on readSome() appends
 * to input_, and writeSome() sends from the front of output_. An end of stream or a fatal error
 * leads both to closeSocket(), which emits disconnected(). In both classes an fd_ of -1 means
 * closed, and most methods test it first.
 */
#include "platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <optional>

namespace dravo {

namespace {

// What one wake-up reads at most, so a peer that keeps writing cannot hold
// the event loop; the notifier fires again for the rest.
constexpr qsizetype readChunk = 64 * 1024;
constexpr int readChunksPerWakeUp = 4;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The length is counted in encoded bytes, not characters. The `>=` leaves room for the terminating
// zero, which the zeroed struct already supplies: with the 108-byte sun_path of Linux, the longest
// path accepted is 107 bytes.
std::optional<sockaddr_un> addressOf(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || std::size_t(encoded.size()) >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    return address;
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const qint64 left = deadline.remainingTime();
        // A negative remaining time means the deadline never expires, which poll spells -1. The
        // cap keeps the 64-bit value within an int.
        const int result = ::poll(&entry, 1, left < 0 ? -1 : int(std::min<qint64>(left, 1 << 30)));
        // A hang-up or socket error also counts as ready; the send or recv that follows finds out
        // which it was.
        if (result > 0) return true;
        if (result == 0) return false;
        // After a signal the loop asks the deadline again, so interruptions do not lengthen the
        // wait.
        if (errno != EINTR) return false;
    }
}

}  // namespace

LocalSocket::LocalSocket(QObject* parent) : QObject(parent) {}

LocalSocket::~LocalSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool LocalSocket::connectToServer(const QString& path, int timeoutMs) {
    if (fd_ >= 0) return false;
    const auto address = addressOf(path);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A blocking connect that waits at most the send time-out (a listener
    // whose queue is full); the socket is non-blocking from then on.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return false;
    }
    // The time-out served the connect alone; zero removes it again.
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    adopt(fd);
    return true;
}

// Takes ownership of `fd`; closeSocket() or the destructor closes it. The write notifier starts
// disabled because an idle socket is nearly always writable and would wake the loop without pause;
// updateWriteNotifier() turns it on only while output_ holds bytes.
void LocalSocket::adopt(int fd) {
    fd_ = fd;
    readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &LocalSocket::readSome);
    writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &LocalSocket::writeSome);
}

bool LocalSocket::waitForBytesWritten(int timeoutMs) {
    // One deadline spans all rounds, so a peer that drains slowly cannot restart the time-out with
    // each partial send.
    const QDeadlineTimer deadline(timeoutMs);
    while (fd_ >= 0 && !output_.isEmpty()) {
        if (!waitFor(fd_, POLLOUT, deadline)) return false;
        writeSome();
    }
    return output_.isEmpty();
}

bool LocalSocket::waitForReadyRead(int timeoutMs) {
    if (fd_ < 0) return false;
    const qint64 before = input_.size();
    if (!waitFor(fd_, POLLIN, QDeadlineTimer(timeoutMs))) return false;
    readSome();
    return input_.size() > before;
}

// Without a line break this returns everything buffered, so callers who need whole lines ask
// canReadLine() first. A `maxBytes` of zero or less sets no limit. With "ab\ncd" buffered and a
// limit of 2 it returns "ab" and leaves "\ncd".
QByteArray LocalSocket::readLine(qint64 maxBytes) {
    qsizetype end = input_.indexOf('\n');
    end = end < 0 ? input_.size() : end + 1;
    if (maxBytes > 0 && end > maxBytes) end = qsizetype(maxBytes);
    QByteArray line = input_.left(end);
    input_.remove(0, end);
    return line;
}

QByteArray LocalSocket::readAll() { return std::exchange(input_, QByteArray()); }

void LocalSocket::write(const QByteArray& bytes) {
    if (fd_ < 0 || closeWhenWritten_) return;
    // Appending before sending keeps the order when earlier bytes are still queued.
    output_ += bytes;
    writeSome();
}

void LocalSocket::disconnectFromServer() {
    if (fd_ < 0) return;
    // From here write() ignores new bytes; if some are still queued, writeSome() closes the socket
    // after the last of them.
    closeWhenWritten_ = true;
    if (output_.isEmpty()) closeSocket();
}

void LocalSocket::abort() {
    output_.clear();
    closeSocket();
}

void LocalSocket::readSome() {
    if (fd_ < 0) return;
    bool got = false;
    bool ended = false;
    for (int chunk = 0; chunk < readChunksPerWakeUp; ++chunk) {
        const qsizetype old = input_.size();
        // recv writes straight into the grown tail, and the second resize trims it to what
        // arrived. With 10 bytes buffered and 300 received, the size goes 10, 65546, 310; a failed
        // recv returns it to 10.
        input_.resize(old + readChunk);
        const ssize_t n = ::recv(fd_, input_.data() + old, std::size_t(readChunk), MSG_DONTWAIT);
        input_.resize(old + std::max<qsizetype>(n, 0));
        if (n > 0) {
            got = true;
            // A short read means the socket is drained for now, so another recv is left to the
            // next wake-up.
            if (n < readChunk) break;
            continue;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // A readyRead() handler may delete this socket, hence the guarded pointer. Closing waits until
    // after the signal, so the handler sees the last bytes while still connected.
    QPointer<LocalSocket> self(this);
    if (got) emit readyRead();
    if (self && ended) closeSocket();
}

void LocalSocket::writeSome() {
    while (fd_ >= 0 && !output_.isEmpty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(fd_, output_.constData(), std::size_t(output_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            output_.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The peer is gone.
        abort();
        return;
    }
    updateWriteNotifier();
    if (fd_ >= 0 && output_.isEmpty() && closeWhenWritten_) closeSocket();
}

void LocalSocket::updateWriteNotifier() {
    if (writeNotifier_) writeNotifier_->setEnabled(fd_ >= 0 && !output_.isEmpty());
}

// Does nothing on a closed socket, so each connection emits disconnected() once. input_ is kept:
// bytes already received can still be read afterwards.
void LocalSocket::closeSocket() {
    if (fd_ < 0) return;
    // The notifiers may be the ones whose signal runs now: they go later.
    for (QSocketNotifier* notifier : {readNotifier_, writeNotifier_}) {
        // Disabled before the descriptor is closed, since the system may soon give the same number
        // to another file.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    readNotifier_ = writeNotifier_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    output_.clear();
    // Emitted last, when the state already reads as closed, because a handler may react by
    // deleting the socket.
    emit disconnected();
}

LocalServer::LocalServer(QObject* parent) : QObject(parent) {}

LocalServer::~LocalServer() { close(); }

bool LocalServer::listen(const QString& path) {
    if (fd_ >= 0) return false;
    const auto address = addressOf(path);
    if (!address) {
        errorString_ = tr("The socket path is too long.");
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        errorString_ = systemError(errno);
        return false;
    }
    // Nobody can connect between bind and listen, so the file's mode is
    // narrowed to the user before anyone can reach the socket.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // A failed bind created no file, so whatever lies at the path is left alone. The error
        // text is taken before close can change errno.
        errorString_ = systemError(errno);
        ::close(fd);
        return false;
    }
    const QByteArray encoded = QFile::encodeName(path);
    if (::chmod(encoded.constData(), S_IRWXU) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        errorString_ = systemError(errno);
        ::close(fd);
        ::unlink(encoded.constData());
        return false;
    }
    fd_ = fd;
    path_ = path;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LocalServer::acceptAll);
    return true;
}

void LocalServer::close() {
    // Only connections nobody has taken are deleted here; those handed out stay alive as children
    // of the server.
    for (LocalSocket* socket : pending_) delete socket;
    pending_.clear();
    // Without a listening descriptor the socket file is not this server's to remove.
    if (fd_ < 0) return;
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    ::unlink(QFile::encodeName(path_).constData());
}

LocalSocket* LocalServer::nextPendingConnection() {
    if (pending_.empty()) return nullptr;
    LocalSocket* socket = pending_.front();
    pending_.pop_front();
    return socket;
}

bool LocalServer::removeServer(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    // A file that is already missing counts as removed. Clearing a leftover matters before
    // listen(), as bind refuses an existing path.
    return ::unlink(encoded.constData()) == 0 || errno == ENOENT;
}

// Accepts until the queue is empty and then emits newConnection() once for the whole batch, so a
// handler should call nextPendingConnection() until it returns null.
void LocalServer::acceptAll() {
    bool accepted = false;
    while (fd_ >= 0) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            // An aborted connection concerns that one client; the next in the queue may still be
            // good.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        auto* socket = new LocalSocket(this);
        socket->adopt(client);
        pending_.push_back(socket);
        accepted = true;
    }
    if (accepted) emit newConnection();
}

}  // namespace dravo
