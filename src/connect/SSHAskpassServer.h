#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace dravo {

class LocalServer;
class LocalSocket;

// Where dravo-ssh-askpass asks a tunnel's questions: a local socket in a
// folder only the user can open, and a 256-bit random token the helper must
// present (compared in constant time). A question with a wrong token gets no
// answer and reaches nobody. Main thread.
class SSHAskpassServer : public QObject {
    Q_OBJECT
  public:
    enum class Kind { secret, confirm };
    // Answers one question once; none means "no answer" (ssh gives up on it).
    using Reply = std::function<void(std::optional<QString>)>;
    using Handler = std::function<void(Kind kind, const QString& prompt, Reply reply)>;

    explicit SSHAskpassServer(Handler handler, QObject* parent = nullptr);
    ~SSHAskpassServer() override;

    // Opens the socket; false (with errorText) when it cannot.
    bool listen();
    QString errorText() const { return errorText_; }

    // For the helper's environment only; never logged.
    QString socketPath() const;
    const QByteArray& token() const { return token_; }

    // Stops answering: pending questions get "no answer".
    void close();

  private:
    void accept();
    void read(LocalSocket* socket);

    Handler handler_;
    QTemporaryDir directory_;
    LocalServer* server_ = nullptr;
    QByteArray token_;
    QString errorText_;
};

// Equal texts, in a time that does not depend on where they differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

}  // namespace dravo
