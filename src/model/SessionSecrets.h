#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace dravo {

// Secrets the user typed because the keyring did not give or could not keep
// the stored one, kept in memory for the program's run and never written
// anywhere: the Redis password and the SSH password of a saved connection
// (every window of that connection uses them), and the passphrase of an SSH
// key file. A typed secret is kept only once the server or ssh accepted it;
// one that was refused is forgotten by whoever sent it. A connection's
// secrets are forgotten when it is saved from the Edit form or removed.
//
// It is also the one doorway through which a connection's secret is asked
// for: one question per secret at a time. Whoever needs a secret while its
// question is open waits for that question's answer (or its Cancel) instead
// of opening a second one. Main thread only.
class SessionSecrets {
  public:
    enum class Kind { password, sshPassword };
    using Answer = std::function<void(std::optional<QString>)>;

    static SessionSecrets& shared();

    std::optional<QString> get(const QString& configId, Kind kind) const;
    void set(const QString& configId, Kind kind, const QString& secret);
    void forget(const QString& configId, Kind kind);
    // Forgets the kept secret only while it is still `refused` (another
    // window may have kept a newer one meanwhile).
    void forgetRefused(const QString& configId, Kind kind, const QString& refused);
    // Both secrets of the connection.
    void forgetConnection(const QString& configId);

    std::optional<QString> passphrase(const QString& keyPath) const;
    void setPassphrase(const QString& keyPath, const QString& passphrase);
    void forgetPassphrase(const QString& keyPath);
    void forgetRefusedPassphrase(const QString& keyPath, const QString& refused);

    // The names under which questions are asked (see ask).
    static QString questionFor(const QString& configId, Kind kind) { return connectionKey(configId, kind); }
    static QString passphraseQuestionFor(const QString& keyPath) { return QStringLiteral("passphrase ") + keyPath; }

    // Asks for the secret named `question` by calling `open` with the answer
    // to give, unless a question of that name is open: then `answer` waits
    // for that question's answer. Every waiter hears the same answer (none
    // for a Cancel); a question whose answer is dropped unanswered (its
    // window went) counts as cancelled. An empty name asks without sharing.
    void ask(const QString& question, const std::function<void(Answer)>& open, Answer answer);
    // A question of that name is open now.
    bool isAsking(const QString& question) const { return asking_.contains(question); }

    // True the first time of the run only: a keychain write that failed is
    // said once, not on every connect.
    bool firstKeychainWriteFailure() { return !std::exchange(keychainWriteFailureTold_, true); }

    // Everything, as at the program's start (tests).
    void clear();

  private:
    static QString connectionKey(const QString& configId, Kind kind);
    void answered(const QString& question, quint64 id, const std::optional<QString>& answer);

    struct OpenQuestion {
        quint64 id = 0;
        std::vector<Answer> waiting;
    };

    QHash<QString, QString> connections_;
    QHash<QString, QString> passphrases_;
    QHash<QString, OpenQuestion> asking_;
    quint64 nextQuestion_ = 0;
    bool keychainWriteFailureTold_ = false;
};

}  // namespace dravo
