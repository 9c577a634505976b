#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

#include "connect/SSHOutputReader.h"
#include "connect/SSHTunnelDelegate.h"

namespace dravo {

class Keychain;
class SSHAskpassServer;

// A local TCP port on 127.0.0.1 that leads, through the system's ssh client,
// to a Redis server reachable from an SSH server. ssh runs as a child process
// without a shell, with host keys trusted on first use and refused when
// changed. Its verbose diagnostics tell when the forward stands or why it
// failed. Passwords and key passphrases reach ssh only through
// dravo-ssh-askpass, which asks this tunnel over a private socket guarded by
// a random token; a key's passphrase is taken from the keychain once per
// tunnel ("SSH:" + key path) and a typed one is stored there once ssh took
// it, or kept for the run when the keyring does not take it; one ssh refused
// is asked for again and never kept. An item the keyring did not give is
// never replaced or removed; only one it gave and ssh refused.
//
// Main thread only. A tunnel runs ssh at most once; a new attempt takes a new
// tunnel. ssh ends with the tunnel (and with the program, should it die).
class SSHTunnel : public QObject {
    Q_OBJECT
  public:
    enum class State { idle, connecting, connected, launchFailed, waitingForAuth, forwardingFailed };

    struct Options {
        QString sshHost;
        // 0 leaves the port to ssh.
        qint64 sshPort = 0;
        // Empty leaves the user to ssh.
        QString login;
        qint64 remotePort = 0;
        QString remoteHost;
        std::optional<QString> privateKeyPath;
        // The SSH password is the keychain item keychainAccount.
        bool passwordInKeychain = false;
        QString keychainName;
        QString keychainAccount;
        std::optional<QString> configPath;
        // The saved connection the tunnel serves: an SSH password typed for
        // it is kept for the run under this id.
        QString connectionId;
    };

    // The tunnel, or why the options are refused (a host or user name that
    // ssh would misread, an empty host, a bad port).
    static std::variant<std::shared_ptr<SSHTunnel>, QString> make(Options options, Keychain& keychain);
    ~SSHTunnel() override;

    void setDelegate(std::weak_ptr<SSHTunnelDelegate> delegate) { delegate_ = std::move(delegate); }

    // Starts ssh; the outcome arrives through the delegate. Does nothing on a
    // tunnel that is busy or has run before.
    void connect();
    // Ends ssh without further reports.
    void disconnect();

    State state() const { return state_; }
    quint16 localPort() const { return localPort_; }
    // What ssh wrote to its standard error so far (its last part, for a long
    // one); none before it wrote.
    std::optional<QString> sshLogs() const;
    // ssh's words for a failure: the last line in which it told of a
    // problem, else how it ended or why it could not start; none before.
    std::optional<QString> failureReason() const;
    // ssh asked for a password or key passphrase.
    bool passphraseRequested() const { return passphrase_.requested || password_.requested; }
    // Reads what ssh has written but the event loop has not yet delivered,
    // so a failure seen elsewhere can be matched with ssh's reason.
    void pollOutput();

    // For tests: ssh's arguments and process id of the launch (empty / 0 before).
    QStringList launchArguments() const { return launchArguments_; }
    qint64 processId() const;

    // The programs run; tests point them elsewhere.
    static QString sshProgram();
    static void setSshProgram(const QString& path);
    static QString askpassProgram();
    static void setAskpassProgram(const QString& path);

  private:
    SSHTunnel(Options options, Keychain& keychain);

    void readStandardError();
    void handle(const std::vector<SSHOutputEvent>& events);
    void processFinished();
    void fail(void (SSHTunnelDelegate::*report)(SSHTunnel&), bool terminate);
    void launchFailed(const QString& reason);
    // Delivers a report after the current signal has returned.
    void post(std::function<void(SSHTunnelDelegate&)> call);
    void answerQuestion(int kind, const QString& question, std::function<void(std::optional<QString>)> reply);
    void answerPassphrase(const QString& keyPath, const QString& question,
                          std::function<void(std::optional<QString>)> reply);
    void answerPassword(const QString& question, std::function<void(std::optional<QString>)> reply);
    // Puts ssh's question to the user through the one doorway that keeps it
    // to one question per secret (`name`); the answer comes to `answered`.
    void ask(const QString& name, const QString& question, std::function<void(std::optional<QString>)> answered);
    // ssh took the passphrase or the password it was last given.
    void passphraseAccepted();
    void passwordAccepted();

    Options options_;
    Keychain& keychain_;
    State state_ = State::idle;
    quint16 localPort_ = 0;
    bool launched_ = false;
    // What ssh was last given for one secret (the key's passphrase, the SSH
    // password; each has its own), so that a question asked again (the
    // answer was wrong) knows what it may forget, and an answer ssh took
    // knows where it may be kept. A typed answer is kept (in the keyring,
    // or for the run) only once ssh took it; one it refused, never.
    enum class Source { none, keyring, session, typed };
    struct GivenSecret {
        bool requested = false;
        Source source = Source::none;
        QString given;
        // Typed, and ssh has not yet taken it.
        bool pending = false;
        // The keyring answered the read: the item may take the typed answer.
        bool mayWrite = false;
        // Why the keyring did not give the saved secret; empty when it did.
        QString unreadReason;
    };
    GivenSecret passphrase_;
    QString passphraseKeyPath_;
    GivenSecret password_;
    SSHOutputReader reader_;
    QString launchFailure_;
    QString exitDescription_;
    QStringList launchArguments_;
    std::weak_ptr<SSHTunnelDelegate> delegate_;
    // The helper's server outlives no process that may still ask it.
    SSHAskpassServer* askpass_ = nullptr;
    QProcess* process_ = nullptr;
};

}  // namespace dravo
