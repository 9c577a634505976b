#include "connect/SSHTunnel.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>

#include "askpass/AskpassProtocol.h"
#include "connect/SSHAskpassServer.h"
#include "connect/SSHTunnelArguments.h"
#include "model/Config.h"
#include "model/SessionSecrets.h"
#include "platform/Keychain.h"

namespace dravo {

namespace {

QString& sshProgramPath() {
    static QString path = QStringLiteral("/usr/bin/ssh");
    return path;
}

QString& askpassProgramPath() {
    static QString path;
    return path;
}

// A free loopback port, or 0. ssh binds it a moment later; should another
// process take it meanwhile, ssh reports the bind failure.
quint16 allocateLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// How long ssh may take to end after SIGTERM before it is killed.
constexpr std::chrono::milliseconds sshTerminationGrace{3000};

SSHTunnelParameters parameters(const SSHTunnel::Options& o, quint16 localPort) {
    return {o.sshHost, o.sshPort, o.login, o.remoteHost, o.remotePort, localPort, o.privateKeyPath, o.configPath};
}

}  // namespace

QString SSHTunnel::sshProgram() { return sshProgramPath(); }
void SSHTunnel::setSshProgram(const QString& path) { sshProgramPath() = path; }

QString SSHTunnel::askpassProgram() {
    if (!askpassProgramPath().isEmpty()) return askpassProgramPath();
    // Installed and built next to the program.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/dravo-ssh-askpass");
}
void SSHTunnel::setAskpassProgram(const QString& path) { askpassProgramPath() = path; }

std::variant<std::shared_ptr<SSHTunnel>, QString> SSHTunnel::make(Options options, Keychain& keychain) {
    // Any port stands in for the one allocated at launch.
    if (auto problem = sshTunnelParametersProblem(parameters(options, 1))) return *problem;
    // Released with deleteLater: a delegate may drop its tunnel while the
    // tunnel is reporting to it.
    return std::shared_ptr<SSHTunnel>(new SSHTunnel(std::move(options), keychain), [](SSHTunnel* tunnel) {
        tunnel->disconnect();
        tunnel->deleteLater();
    });
}

SSHTunnel::SSHTunnel(Options options, Keychain& keychain) : options_(std::move(options)), keychain_(keychain) {}

SSHTunnel::~SSHTunnel() {
    delegate_.reset();
    if (process_ && process_->state() != QProcess::NotRunning) {
        QObject::disconnect(process_, nullptr, this, nullptr);
        // Nobody waits for ssh to end (a QProcess destroyed while its
        // process runs would): the process object outlives the tunnel,
        // reaps ssh and then goes. ssh ends promptly on SIGTERM; one that
        // does not is killed a little later. The application holds it
        // meanwhile, so one still running when the program ends goes too.
        QProcess* process = process_;
        QObject* application = QCoreApplication::instance();
        process->setParent(application && application->thread() == process->thread() ? application : nullptr);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->terminate();
        QTimer::singleShot(sshTerminationGrace, process, [process] { process->kill(); });
    }
}

std::optional<QString> SSHTunnel::sshLogs() const {
    if (reader_.log().isEmpty()) return std::nullopt;
    return reader_.log();
}

std::optional<QString> SSHTunnel::failureReason() const {
    if (!launchFailure_.isEmpty()) return launchFailure_;
    if (!reader_.lastProblemLine().isEmpty()) return reader_.lastProblemLine();
    if (!exitDescription_.isEmpty()) return exitDescription_;
    return std::nullopt;
}

qint64 SSHTunnel::processId() const { return process_ ? process_->processId() : 0; }

void SSHTunnel::post(std::function<void(SSHTunnelDelegate&)> call) {
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)] {
            if (auto delegate = delegate_.lock()) call(*delegate);
        },
        Qt::QueuedConnection);
}

void SSHTunnel::connect() {
    if (state_ != State::idle || launched_) return;
    launched_ = true;
    state_ = State::connecting;

    localPort_ = allocateLocalPort();
    if (localPort_ == 0) {
        launchFailed(tr("No local port could be allocated for the SSH tunnel."));
        return;
    }
    auto arguments = sshTunnelArguments(parameters(options_, localPort_));
    if (const auto* problem = std::get_if<QString>(&arguments)) {
        launchFailed(*problem);
        return;
    }
    launchArguments_ = std::get<QStringList>(arguments);

    QPointer<SSHTunnel> self(this);
    askpass_ = new SSHAskpassServer(
        [self](SSHAskpassServer::Kind kind, const QString& question, SSHAskpassServer::Reply reply) {
            if (self)
                self->answerQuestion(int(kind), question, std::move(reply));
            else
                reply(std::nullopt);
        },
        this);
    if (!askpass_->listen()) {
        launchFailed(askpass_->errorText());
        return;
    }

    // The secrets' way goes through the helper only: nothing secret is in
    // the arguments, and the environment is never logged.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), askpassProgram());
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    environment.insert(QString::fromLatin1(askpass::socketVariable), askpass_->socketPath());
    environment.insert(QString::fromLatin1(askpass::tokenVariable), QString::fromLatin1(askpass_->token()));

    process_ = new QProcess(this);
    process_->setProgram(sshProgram());
    process_->setArguments(launchArguments_);
    process_->setProcessEnvironment(environment);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    // ssh never outlives the program, even when the program dies.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QObject::connect(process_, &QProcess::readyReadStandardError, this, &SSHTunnel::readStandardError);
    QObject::connect(process_, &QProcess::finished, this, &SSHTunnel::processFinished);
    QObject::connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            launchFailed(tr("Could not start %1: %2").arg(sshProgram(), process_->errorString()));
    });
    qDebug().noquote() << "ssh tunnel:" << sshProgram() << launchArguments_.join(QLatin1Char(' '));
    process_->start();
}

void SSHTunnel::launchFailed(const QString& reason) {
    if (state_ == State::idle) return;
    state_ = State::launchFailed;
    launchFailure_ = reason;
    reader_.appendToLog(reason + QLatin1Char('\n'));
    state_ = State::idle;
    if (askpass_) askpass_->close();
    post([this](SSHTunnelDelegate& d) { d.sshTunnelRemoteClosed(*this); });
}

void SSHTunnel::disconnect() {
    delegate_.reset();
    if (askpass_) askpass_->close();
    if (state_ == State::idle) return;
    state_ = State::idle;
    if (process_ && process_->state() != QProcess::NotRunning) process_->terminate();
}

void SSHTunnel::pollOutput() {
    if (!process_ || process_->state() != QProcess::Running) return;
    process_->setReadChannel(QProcess::StandardError);
    process_->waitForReadyRead(0);
}

void SSHTunnel::readStandardError() { handle(reader_.feed(process_->readAllStandardError())); }

void SSHTunnel::handle(const std::vector<SSHOutputEvent>& events) {
    using E = SSHOutputEvent;
    for (const auto event : events) {
        // The first failure is the one reported; ssh is ending after it.
        if (state_ == State::idle) return;
        switch (event) {
            case E::connected:
                if (state_ == State::connected) break;
                state_ = State::connected;
                post([this, port = localPort_](SSHTunnelDelegate& d) { d.sshTunnelConnected(*this, port); });
                break;
            case E::waitingForAuth:
                state_ = State::waitingForAuth;
                post([this](SSHTunnelDelegate& d) { d.sshTunnelWaitingForAuth(*this); });
                break;
            case E::bindFailed:
                fail(&SSHTunnelDelegate::sshTunnelBindFailed, true);
                break;
            case E::tooManyAuthenticationFailures:
                fail(&SSHTunnelDelegate::sshTunnelTooManyAuthenticationFailures, true);
                break;
            case E::remoteClosed:
                fail(&SSHTunnelDelegate::sshTunnelRemoteClosed, true);
                break;
            case E::authFailed:
                fail(&SSHTunnelDelegate::sshTunnelAuthFailed, true);
                break;
            case E::forwardingFailed:
                state_ = State::forwardingFailed;
                post([this](SSHTunnelDelegate& d) { d.sshTunnelForwardingFailed(*this); });
                break;
            case E::timedOut:
                fail(&SSHTunnelDelegate::sshTunnelTimedOut, true);
                break;
            case E::hostKeyVerificationFailed:
                fail(&SSHTunnelDelegate::sshTunnelHostKeyVerificationFailed, true);
                break;
            case E::keyAuthenticated:
                passphraseAccepted();
                break;
            case E::passwordAuthenticated:
                passwordAccepted();
                break;
        }
    }
}

void SSHTunnel::fail(void (SSHTunnelDelegate::*report)(SSHTunnel&), bool terminate) {
    state_ = State::idle;
    if (terminate && process_ && process_->state() != QProcess::NotRunning) process_->terminate();
    post([this, report](SSHTunnelDelegate& d) { (d.*report)(*this); });
}

void SSHTunnel::processFinished() {
    // Output still in the pipe and a last line without its end.
    handle(reader_.feed(process_->readAllStandardError()));
    handle(reader_.finish());
    // For a crash, the exit code is the signal's number.
    if (process_->exitStatus() == QProcess::CrashExit)
        exitDescription_ = tr("ssh was ended by signal %1").arg(process_->exitCode());
    else
        exitDescription_ = tr("ssh ended (exit status %1)").arg(process_->exitCode());
    if (askpass_) askpass_->close();
    if (state_ == State::idle) return;
    qDebug() << "SSH Tunnel has unexpectedly closed";
    fail(&SSHTunnelDelegate::sshTunnelRemoteClosed, false);
}

void SSHTunnel::answerQuestion(int kind, const QString& question, std::function<void(std::optional<QString>)> reply) {
    // Yes/no questions (a host key to confirm, say) are answered no.
    if (SSHAskpassServer::Kind(kind) == SSHAskpassServer::Kind::confirm) {
        reply(std::nullopt);
        return;
    }
    static const QRegularExpression passphraseQuestion(QStringLiteral("^\\s*Enter passphrase for key '(.*)':\\s*$"));
    const auto match = passphraseQuestion.match(question);
    if (match.hasMatch() && !match.captured(1).isEmpty())
        answerPassphrase(match.captured(1), question, std::move(reply));
    else
        answerPassword(question, std::move(reply));
}

void SSHTunnel::ask(const QString& name, const QString& question,
                    std::function<void(std::optional<QString>)> answered) {
    std::weak_ptr<SSHTunnelDelegate> weakDelegate = delegate_;
    SessionSecrets::shared().ask(
        name,
        [weakDelegate, question](SessionSecrets::Answer give) {
            if (auto delegate = weakDelegate.lock())
                delegate->passwordForQuery(question, std::move(give));
            else
                give(std::nullopt);
        },
        std::move(answered));
}

void SSHTunnel::answerPassphrase(const QString& keyPath, const QString& question,
                                 std::function<void(std::optional<QString>)> reply) {
    const QString keychainKey = QStringLiteral("SSH:") + keyPath;
    SessionSecrets& session = SessionSecrets::shared();
    GivenSecret& given = passphrase_;
    if (passphraseKeyPath_ != keyPath) {
        // Another key file: nothing of the last one's answers applies.
        given = {};
        passphraseKeyPath_ = keyPath;
    }
    // Whether Cancel may remove the key's item: only a passphrase the keyring
    // gave and ssh refused, or an item holding no text. An item the keyring
    // did not give is never replaced, blanked or removed.
    bool refusedFromKeyring = false;
    bool emptyItem = false;
    // ssh asks again when the passphrase it was given is wrong.
    const Source refused = given.requested ? given.source : Source::none;
    given.pending = false;
    if (refused == Source::session) session.forgetRefusedPassphrase(keyPath, given.given);
    if (refused == Source::keyring) {
        refusedFromKeyring = true;
        given.mayWrite = true;
    }
    if (!given.requested) {
        if (const auto kept = session.passphrase(keyPath)) {
            given.requested = true;
            given.source = Source::session;
            given.given = *kept;
            reply(*kept);
            return;
        }
    }
    if (refused == Source::none || refused == Source::session) {
        // No settings name the key's own item: none there is nothing kept
        // yet, unless the keyring is locked. A keyring that cannot answer is
        // named in the question.
        QPointer<SSHTunnel> self(this);
        const Config::SecretRead stored = Config::readUnnamedSecret(keychain_, keychainKey);
        const bool status = keychain_.lastStatus() == KeychainStatus::success;
        if (!self) {
            reply(std::nullopt);
            return;
        }
        if (stored.text) {
            given.requested = true;
            given.source = Source::keyring;
            given.given = *stored.text;
            reply(*stored.text);
            return;
        }
        given.mayWrite = !stored.unreadable;
        given.unreadReason = stored.unreadable.value_or(QString());
        emptyItem = given.mayWrite && status;
    }
    const QString asked = given.unreadReason.isEmpty()
                              ? question
                              : tr("The keyring could not be read: %1").arg(given.unreadReason) +
                                    QStringLiteral("\n\n") + question;

    QPointer<SSHTunnel> self(this);
    ask(SessionSecrets::passphraseQuestionFor(keyPath), asked,
        [self, keyPath, keychainKey, refusedFromKeyring, emptyItem, reply](std::optional<QString> answer) {
            reply(answer);
            if (!self || self->passphraseKeyPath_ != keyPath) return;
            GivenSecret& given = self->passphrase_;
            given.requested = true;
            given.source = Source::typed;
            given.given = answer.value_or(QString());
            if (!answer || answer->isEmpty()) {
                // Cancelled: only a passphrase the keyring gave and ssh
                // refused is forgotten; anything else stays as it is.
                if (refusedFromKeyring || emptyItem) self->keychain_.remove(keychainKey);
                return;
            }
            // Kept once ssh takes it; never if it asks again.
            given.pending = true;
        });
}

void SSHTunnel::passphraseAccepted() {
    GivenSecret& given = passphrase_;
    // ssh names the key it authenticated with; a passphrase that opened no
    // key (ssh gave up on it and went on with another) was not taken.
    const QString& key = reader_.lastKey();
    const bool thisKey = key == passphraseKeyPath_ || key.startsWith(passphraseKeyPath_ + QLatin1Char(' '));
    if (!given.pending || !thisKey) return;
    given.pending = false;
    const QString keyPath = passphraseKeyPath_;
    const QString typed = given.given;
    const bool mayWrite = given.mayWrite;
    const QString unreadReason = given.unreadReason;
    // Written outside the handling of ssh's output: the keyring's call may
    // run the event loop while its prompt is up.
    QPointer<SSHTunnel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, keyPath, typed, mayWrite, unreadReason] {
            if (!self) return;
            QString error = unreadReason;
            if (mayWrite) {
                const bool written = self->keychain_.set(QStringLiteral("SSH:") + keyPath, typed);
                if (!self) return;
                if (written) {
                    if (self->passphraseKeyPath_ == keyPath) self->passphrase_.source = Source::keyring;
                    return;
                }
                error = self->keychain_.lastErrorText();
            }
            // Used for this run and kept for the key file; the keyring's
            // refusal (or its silence) is told, never as a question.
            SessionSecrets::shared().setPassphrase(keyPath, typed);
            if (self->passphraseKeyPath_ == keyPath) self->passphrase_.source = Source::session;
            if (!mayWrite && unreadReason.isEmpty()) return;
            self->post([self, error](SSHTunnelDelegate& d) { d.sshTunnelKeychainWriteFailed(*self, error); });
        },
        Qt::QueuedConnection);
}

void SSHTunnel::answerPassword(const QString& question, std::function<void(std::optional<QString>)> reply) {
    SessionSecrets& session = SessionSecrets::shared();
    constexpr auto kind = SessionSecrets::Kind::sshPassword;
    const QString& id = options_.connectionId;
    const bool named = options_.passwordInKeychain && !options_.keychainAccount.isEmpty();
    GivenSecret& given = password_;
    // ssh asks again when the password it was given is wrong.
    const Source refused = given.requested ? given.source : Source::none;
    given.pending = false;
    if (named && refused == Source::session) session.forgetRefused(id, kind, given.given);
    if (named && !given.requested && !id.isEmpty()) {
        // One typed earlier in this run, while the keyring could not give the
        // saved one, serves every tunnel of the connection until ssh refuses it.
        if (const auto kept = session.get(id, kind)) {
            given.requested = true;
            given.source = Source::session;
            given.given = *kept;
            reply(*kept);
            return;
        }
    }
    if (named && (refused == Source::none || refused == Source::session)) {
        // The connection's settings name this item: one the keyring does not
        // give is a saved password it could not read, and the question says so.
        QPointer<SSHTunnel> self(this);
        const Config::SecretRead stored = Config::readNamedSecret(keychain_, options_.keychainAccount);
        if (!self) {
            reply(std::nullopt);
            return;
        }
        if (stored.text) {
            given.requested = true;
            given.source = Source::keyring;
            given.given = *stored.text;
            reply(*stored.text);
            return;
        }
        given.unreadReason = stored.unreadable.value_or(QString());
    }
    const QString asked = given.unreadReason.isEmpty()
                              ? question
                              : Config::unreadableSSHPasswordText(given.unreadReason) + QStringLiteral("\n\n") +
                                    question;

    QPointer<SSHTunnel> self(this);
    ask(id.isEmpty() ? QString() : SessionSecrets::questionFor(id, kind), asked,
        [self, reply](std::optional<QString> answer) {
            reply(answer);
            if (!self) return;
            GivenSecret& given = self->password_;
            given.requested = true;
            given.source = Source::typed;
            given.given = answer.value_or(QString());
            // One typed in place of a saved one the keyring did not give is
            // kept for the run once ssh takes it; never if it asks again.
            given.pending = answer && !answer->isEmpty() && !given.unreadReason.isEmpty() &&
                            !self->options_.connectionId.isEmpty();
        });
}

void SSHTunnel::passwordAccepted() {
    if (!password_.pending) return;
    password_.pending = false;
    SessionSecrets::shared().set(options_.connectionId, SessionSecrets::Kind::sshPassword, password_.given);
    password_.source = Source::session;
}

}  // namespace dravo
