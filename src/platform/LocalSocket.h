#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>

class QSocketNotifier;

namespace dravo {

// A stream connection over a Unix domain socket, driven by the thread's Qt
// event loop (main thread). Reads are buffered until taken; writes are sent
// as far as the socket takes them and the rest when it can take more.
class LocalSocket : public QObject {
    Q_OBJECT
  public:
    explicit LocalSocket(QObject* parent = nullptr);
    ~LocalSocket() override;

    // Connects to the socket at `path`, waiting at most `timeoutMs`.
    bool connectToServer(const QString& path, int timeoutMs);
    bool isConnected() const { return fd_ >= 0; }

    // Blocking helpers for a short exchange before the event loop runs.
    bool waitForBytesWritten(int timeoutMs);
    bool waitForReadyRead(int timeoutMs);

    qint64 bytesAvailable() const { return input_.size(); }
    bool canReadLine() const { return input_.contains('\n'); }
    // Up to and including the next line break, at most `maxBytes`.
    QByteArray readLine(qint64 maxBytes);
    QByteArray readAll();

    void write(const QByteArray& bytes);
    // Closes once everything written so far is sent.
    void disconnectFromServer();
    // Closes now; unsent bytes are dropped.
    void abort();

  signals:
    void readyRead();
    void disconnected();

  private:
    friend class LocalServer;
    void adopt(int fd);
    void readSome();
    void writeSome();
    void closeSocket();
    void updateWriteNotifier();

    int fd_ = -1;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QByteArray input_;
    QByteArray output_;
    bool closeWhenWritten_ = false;
};

// A listening Unix domain socket that only its user may connect to (the
// socket file has mode 0700). Accepted connections are children of the server.
class LocalServer : public QObject {
    Q_OBJECT
  public:
    explicit LocalServer(QObject* parent = nullptr);
    ~LocalServer() override;

    bool listen(const QString& path);
    bool isListening() const { return fd_ >= 0; }
    QString errorString() const { return errorString_; }
    // Stops listening and removes the socket file.
    void close();

    // The next accepted connection, or null.
    LocalSocket* nextPendingConnection();

    // Removes a socket file left by a server that ended.
    static bool removeServer(const QString& path);

  signals:
    void newConnection();

  private:
    void acceptAll();

    int fd_ = -1;
    QString path_;
    QString errorString_;
    QSocketNotifier* notifier_ = nullptr;
    std::deque<LocalSocket*> pending_;
};

}  // namespace dravo
