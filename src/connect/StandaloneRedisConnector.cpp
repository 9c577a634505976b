// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include "connect/StandaloneRedisConnector.h"

#include <QCoreApplication>

#include "connect/AuditRedis.h"
#include "connect/ConnectionOptions.h"
#include "connect/RedisConnectionAuditable.h"
#include "connect/SSHPasswordAsker.h"
#include "connect/SSHTunnel.h"
#include "model/Alert.h"
#include "model/DravoError.h"
#include "model/SessionSecrets.h"
#include "platform/Keychain.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"
#include "platform/ThreadPool.h"
#include "runtime/EventLoopGroup.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("StandaloneRedisConnector", text); }

// How long a connection through a tunnel that broke waits for ssh's word
// before it says only that it is disconnected.
constexpr std::chrono::milliseconds tunnelVerdictWait{1500};

bool contains(const vantor::Error& error, const char* text) {
    return error.message().find(text) != std::string::npos;
}

}  // namespace

std::shared_ptr<StandaloneRedisConnector> StandaloneRedisConnector::make(ConfigPtr config,
                                                                         AlertPresenter& alerts,
                                                                         Keychain& keychain) {
    return std::shared_ptr<StandaloneRedisConnector>(
        new StandaloneRedisConnector(std::move(config), alerts, keychain));
}

StandaloneRedisConnector::StandaloneRedisConnector(ConfigPtr config, AlertPresenter& alerts,
                                                   Keychain& keychain)
    : config_(std::move(config)), alerts_(alerts), keychain_(keychain) {}

StandaloneRedisConnector::~StandaloneRedisConnector() { disconnect(); }

std::shared_ptr<AuditableRedis> StandaloneRedisConnector::redis() const { return redis_; }

std::shared_ptr<vantor::RedisConnection> StandaloneRedisConnector::connection() const {
    return redis_ ? redis_->connection() : nullptr;
}

void StandaloneRedisConnector::report(const ConnectionStatus& status) {
    if (status.kind() == ConnectionStatus::Kind::error && tunnel_) {
        // Through a tunnel, a Redis connection that breaks at once is mostly
        // a forward the SSH server could not make; ssh says so on its
        // standard error, which may not have been read yet.
        tunnel_->pollOutput();
        if (tunnel_->state() == SSHTunnel::State::forwardingFailed) {
            tunnelFailed(*tunnel_, SSHError::Kind::forwardingFailed);
            return;
        }
    }
    if (auto delegate = delegate_.lock()) delegate->connectionStatusChanged(status);
}

void StandaloneRedisConnector::connect() {
    disconnect();
    connectedInAttempt_ = false;
    if (!config_->overSSH) {
        resolveHost(config_);
        return;
    }
    // An empty host text counts as present; the tunnel reports it.
    if (!config_->sshHost) {
        report(ConnectionStatus::Kind::sshMissingHost);
        return;
    }
    report(ConnectionStatus::Kind::sshConnecting);
    startSSHTunnel();
}

void StandaloneRedisConnector::disconnect() {
    // Everything still on its way belongs to the attempt that ends here.
    ++attempt_;
    keepAliveTimer_.reset();
    if (redis_) redis_->connection()->close();
    // ssh ends with the connection; the tunnel object stays for its log.
    if (tunnel_) tunnel_->disconnect();
}

void StandaloneRedisConnector::startSSHTunnel() {
    sshFailureReported_ = false;
    sshFiles_.stopAccessing();
    sshFiles_ = SSHTunnelFiles::prepare(config_->sshPrivateKey, SettingsStore::standard(), alerts_);
    if (tunnel_) tunnel_->disconnect();
    tunnel_.reset();

    auto made = SSHTunnel::make(sshTunnelOptions(*config_->sshHost, config_->sshPort, config_->sshUsername,
                                                 config_->host, config_->port, config_->sshPasswordKeychainId,
                                                 sshFiles_, config_->id),
                                keychain_);
    if (const auto* problem = std::get_if<QString>(&made)) {
        sshFiles_.stopAccessing();
        report(ConnectionStatus::error(DravoError::generalError(*problem)));
        return;
    }
    tunnel_ = std::get<std::shared_ptr<SSHTunnel>>(made);
    tunnel_->setDelegate(std::weak_ptr<SSHTunnelDelegate>(shared_from_this()));
    tunnel_->connect();
}

void StandaloneRedisConnector::sshTunnelConnected(qint64 localPort) {
    report(ConnectionStatus::Kind::sshConnected);
    resolveHost(config_->localTunnelConfig(localPort));
}

void StandaloneRedisConnector::sshTunnelFailed(SSHError error) {
    report(ConnectionStatus::sshError(std::move(error)));
}

void StandaloneRedisConnector::sshTunnelConnected(SSHTunnel& tunnel, quint16 localPort) {
    if (&tunnel != tunnel_.get()) return;
    sshFiles_.stopAccessing();
    sshTunnelConnected(qint64(localPort));
}

void StandaloneRedisConnector::tunnelFailed(SSHTunnel& tunnel, SSHError::Kind kind) {
    if (&tunnel != tunnel_.get() || sshFailureReported_) return;
    sshFailureReported_ = true;
    sshFiles_.stopAccessing();
    // What the Redis side of this attempt still has on its way is moot.
    ++attempt_;
    keepAliveTimer_.reset();
    sshTunnelFailed(SSHError{kind, tunnel.sshLogs(), tunnel.failureReason()});
}

void StandaloneRedisConnector::sshTunnelBindFailed(SSHTunnel& t) { tunnelFailed(t, SSHError::Kind::bindFailed); }
void StandaloneRedisConnector::sshTunnelRemoteClosed(SSHTunnel& t) { tunnelFailed(t, SSHError::Kind::remoteClosed); }
void StandaloneRedisConnector::sshTunnelTooManyAuthenticationFailures(SSHTunnel& t) {
    tunnelFailed(t, SSHError::Kind::tooManyAuthenticationFailures);
}
void StandaloneRedisConnector::sshTunnelTimedOut(SSHTunnel& t) { tunnelFailed(t, SSHError::Kind::timedOut); }
void StandaloneRedisConnector::sshTunnelAuthFailed(SSHTunnel& t) { tunnelFailed(t, SSHError::Kind::authFailed); }
void StandaloneRedisConnector::sshTunnelHostKeyVerificationFailed(SSHTunnel& t) {
    tunnelFailed(t, SSHError::Kind::hostKeyVerificationFailed);
}

void StandaloneRedisConnector::sshTunnelForwardingFailed(SSHTunnel& t) {
    // Only a forward that fails before the connection stands ends the
    // attempt; a later one is no news to a connection that stands.
    if (connectedInAttempt_) return;
    tunnelFailed(t, SSHError::Kind::forwardingFailed);
}

void StandaloneRedisConnector::passwordForQuery(const QString& question,
                                                std::function<void(std::optional<QString>)> answer) {
    askSSHPassword(question, std::move(answer));
}

void StandaloneRedisConnector::sshTunnelKeychainWriteFailed(SSHTunnel&, const QString& errorText) {
    tellSSHPassphraseNotKept(errorText);
}

void StandaloneRedisConnector::resolveHost(ConfigPtr config) {
    report(ConnectionStatus::Kind::resolving);
    if (config->port < 0 || config->port > 65535) {
        report(ConnectionStatus::error(DravoError::generalError(tr("Invalid port %1.").arg(config->port))));
        return;
    }
    const quint64 attempt = attempt_;
    std::weak_ptr<StandaloneRedisConnector> weak = weak_from_this();
    // Name lookup, file reads and key parsing (OpenSSL, whose locks the
    // loops' handshakes take too) all stay off the UI thread.
    startInThreadPool([weak, attempt, config, host = config->host.toStdString(),
                       port = int(config->port),
                       certificateFile = config->sslClientCertificate,
                       keyFile = config->sslPrivateKey] {
        struct Prepared {
            vantor::Result<vantor::SocketAddress> address;
            Config::TLSMaterial tls;
            std::optional<std::string> certificate;
            std::optional<std::string> privateKey;
        };
        auto prepared = std::make_shared<Prepared>(Prepared{vantor::SocketAddress::resolving(host, port),
                                                            Config::readTLSMaterial(certificateFile, keyFile),
                                                            std::nullopt, std::nullopt});
        if (prepared->tls.certificate) prepared->certificate = prepared->tls.certificate->toStdString();
        if (prepared->tls.privateKey) prepared->privateKey = pemText(*prepared->tls.privateKey);
        postToMainThread([weak, attempt, config, prepared] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(attempt)) return;
            if (!prepared->address.ok()) {
                self->report(ConnectionStatus::error(prepared->address.error()));
                return;
            }
            self->openConnection(prepared->address.value(), config, std::move(prepared->certificate),
                                 std::move(prepared->privateKey));
            if (self->isCurrent(attempt)) Config::showTLSMaterialFailures(prepared->tls, self->alerts_);
        });
    });
}

void StandaloneRedisConnector::openConnection(const vantor::SocketAddress& resolved, ConfigPtr config,
                                              std::optional<std::string> certificate,
                                              std::optional<std::string> privateKey) {
    report(ConnectionStatus::Kind::connecting);
    // Through a tunnel, TLS checks the server's name against the host the
    // user typed, not the tunnel's local end.
    const vantor::SocketAddress address =
        config != config_ && config_->overSSH ? resolved.withHostText(config_->host.toStdString()) : resolved;

    std::optional<vantor::RedisConnection::Configuration> configuration;
    try {
        configuration.emplace(address, std::nullopt, std::nullopt, std::nullopt, tlsMode(config->sslMode),
                              std::move(certificate), std::move(privateKey));
    } catch (...) {
        report(ConnectionStatus::error(DravoError::generalError(tr("Failed to create configuration"))));
        return;
    }

    applyRequestTimeoutSetting(*configuration);

    const quint64 attempt = attempt_;
    std::weak_ptr<StandaloneRedisConnector> weak = weak_from_this();
    vantor::RedisConnection::make(*configuration, vantor::EventLoopGroup::shared().next())
        .whenComplete(
            [weak, attempt, config](const vantor::Result<std::shared_ptr<vantor::RedisConnection>>& opened) {
                postToMainThread([weak, attempt, config, opened] {
                    auto self = weak.lock();
                    if (!self || !self->isCurrent(attempt)) {
                        // A newer connect (or the connector's end) superseded this one.
                        if (opened.ok()) opened.value()->close();
                        return;
                    }
                    if (!opened.ok()) {
                        self->report(ConnectionStatus::error(opened.error()));
                        return;
                    }
                    self->redis_ = std::make_shared<RedisConnectionAuditable>(opened.value());
                    self->prepareAuthentication(config);
                });
            });
}

void StandaloneRedisConnector::prepareAuthentication(ConfigPtr config) {
    if (!redis_) return;
    const bool alertMode = config->protectionLevel == ProtectionLevel::alert;
    AuditRedis::make(config->id, redis_->connection(), alertMode);
    report(ConnectionStatus::Kind::authenticating);

    if (config->storePassword) {
        const Config::SecretRead stored = config->readPassword(keychain_);
        if (stored.unreadable)
            askForUnreadablePassword(*stored.unreadable, config);
        else if (stored.text)
            authenticate(*stored.text, config, false);
        else
            ping(config);
    } else {
        const quint64 attempt = attempt_;
        std::weak_ptr<StandaloneRedisConnector> weak = weak_from_this();
        askPassword(tr("Authentication required"), QString(), [weak, attempt, config](std::optional<QString> password) {
            auto self = weak.lock();
            if (!self || !self->isCurrent(attempt)) return;
            if (password && !password->isEmpty())
                self->authenticate(*password, config, false);
            else
                self->ping(config);
        });
    }

    // Every AuditRedis and view of the same saved connection takes this level.
    NotificationCenter::defaultCenter().post(
        QStringLiteral("protectionLevelChanged"), nullptr,
        UserInfo().set(QStringLiteral("alertMode"), alertMode).set(QStringLiteral("configId"), config->id));
}

void StandaloneRedisConnector::askPassword(const QString& title, const QString& message,
                                           PasswordPrompt::Callback answer) {
    // One question per saved connection: another window of it that asks
    // meanwhile waits for this answer. The question goes to the window of
    // the connector that opened it. Without an owner nobody is asked, and
    // the connection waits.
    if (!delegate_.lock()) return;
    askConnectionPassword(config_->id, delegate_, title, message, std::move(answer));
}

void StandaloneRedisConnector::askForUnreadablePassword(const QString& reason, ConfigPtr config) {
    // Typed once and taken by the server, it serves every window of the
    // saved connection (and Reconnect) while the keyring still cannot give
    // it, for this run only.
    if (const auto typed = SessionSecrets::shared().get(config_->id, SessionSecrets::Kind::password)) {
        authenticate(*typed, config, true);
        return;
    }
    const QString unreadable = Config::unreadablePasswordText(reason);
    const quint64 attempt = attempt_;
    std::weak_ptr<StandaloneRedisConnector> weak = weak_from_this();
    askPassword(tr("Authentication required"), unreadablePasswordPromptText(reason),
                [weak, attempt, config, unreadable](std::optional<QString> password) {
                    auto self = weak.lock();
                    if (!self || !self->isCurrent(attempt)) return;
                    if (!password) {
                        // No connection stays open without the password it needs.
                        self->disconnect();
                        self->report(ConnectionStatus::error(DravoError::generalError(unreadable)));
                        return;
                    }
                    // Kept for the run once the server takes it.
                    self->authenticate(*password, config, true);
                });
}

void StandaloneRedisConnector::authenticate(const QString& password, ConfigPtr config, bool keepForTheRun) {
    if (!redis_) return;
    RedisArgs args;
    if (!config->username.isEmpty()) args.push_back(RedisArg::str(config->username));
    args.push_back(RedisArg::str(password));

    sendFirstCommand(QStringLiteral("auth"), std::move(args),
                     [this, config, password, keepForTheRun](const vantor::Result<vantor::RESPValue>& reply) {
                         SessionSecrets& session = SessionSecrets::shared();
                         constexpr auto kind = SessionSecrets::Kind::password;
                         if (reply.ok() || contains(reply.error(), "without any password")) {
                             if (keepForTheRun) session.set(config_->id, kind, password);
                             didConnect(config);
                             return;
                         }
                         // A typed password the server refused is never
                         // kept, and asked for again on the next connect.
                         if (keepForTheRun) session.forgetRefused(config_->id, kind, password);
                         if (contains(reply.error(), "wrong number of arguments"))
                             report(ConnectionStatus::authenticationFailed(DravoError::generalError(
                                 tr("Your Redis does not support username authentication."))));
                         else
                             report(ConnectionStatus::authenticationFailed(reply.error()));
                     });
}

void StandaloneRedisConnector::ping(ConfigPtr config) {
    // Whatever the server answers (even NOAUTH), it is there.
    sendFirstCommand(QStringLiteral("ping"), {},
                     [this, config](const vantor::Result<vantor::RESPValue>&) { didConnect(config); });
}

void StandaloneRedisConnector::sendFirstCommand(
    const QString& command, RedisArgs args, std::function<void(const vantor::Result<vantor::RESPValue>&)> onReply) {
    if (!redis_) return;
    const quint64 attempt = attempt_;
    std::weak_ptr<StandaloneRedisConnector> weak = weak_from_this();
    // Whichever comes first, the reply or the time-out, settles the opening.
    auto settled = std::make_shared<bool>(false);
    redis_->send(command, std::move(args))
        .whenComplete([weak, attempt, settled, onReply](const vantor::Result<vantor::RESPValue>& reply) {
            postToMainThread([weak, attempt, settled, onReply, reply] {
                auto self = weak.lock();
                if (!self || !self->isCurrent(attempt) || *settled) return;
                *settled = true;
                // A connection that closed under the command is a failed
                // opening, not a refused password.
                if (!reply.ok() && !self->redis_->isConnected()) {
                    self->report(ConnectionStatus::error(reply.error()));
                    return;
                }
                onReply(reply);
            });
        });
    QTimer::singleShot(answerTimeout_, [weak, attempt, settled, timeout = answerTimeout_] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(attempt) || *settled) return;
        *settled = true;
        self->disconnect();
        const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout).count();
        self->report(ConnectionStatus::error(DravoError::generalError(
            tr("The server did not answer within %1 seconds.").arg(seconds, 0, 'g', 3))));
    });
}

void StandaloneRedisConnector::didConnect(ConfigPtr config) {
    if (!redis_) return;
    connectedInAttempt_ = true;
    report(ConnectionStatus::Kind::connected);

    const quint64 attempt = attempt_;
    std::weak_ptr<StandaloneRedisConnector> weak = weak_from_this();
    redis_->connection()->setOnUnexpectedClosure([weak, attempt] {
        postToMainThread([weak, attempt] {
            auto self = weak.lock();
            if (self && self->isCurrent(attempt)) self->connectionLost();
        });
    });

    if (config->keepAlive.value_or(true)) {
        keepAliveTimer_ = std::make_unique<QTimer>();
        keepAliveTimer_->setInterval(keepAliveInterval_);
        QObject::connect(keepAliveTimer_.get(), &QTimer::timeout, [weak] {
            if (auto self = weak.lock()) self->sendKeepAlive();
        });
        keepAliveTimer_->start();
    }

    if (auto delegate = delegate_.lock()) delegate->redisConnected(redis_, config);

    // Naming its own connection is no change the user made: never asked.
    redis_->send(QStringLiteral("client"), {QStringLiteral("setname"), QStringLiteral("Dravo")}, std::nullopt, true);
}

void StandaloneRedisConnector::connectionLost() {
    if (!tunnel_ || sshFailureReported_) {
        report(ConnectionStatus::Kind::disconnected);
        return;
    }
    // Through a tunnel, a connection mostly breaks because ssh ended (killed,
    // or its server went away), and ssh's reason says more than
    // "Disconnected.": the tunnel's failure, when it comes, is reported
    // instead (it ends the attempt); a tunnel that still stands was not the
    // cause.
    tunnel_->pollOutput();
    const quint64 attempt = attempt_;
    std::weak_ptr<StandaloneRedisConnector> weak = weak_from_this();
    QTimer::singleShot(tunnelVerdictWait, [weak, attempt] {
        auto self = weak.lock();
        if (self && self->isCurrent(attempt)) self->report(ConnectionStatus::Kind::disconnected);
    });
}

void StandaloneRedisConnector::sendKeepAlive() {
    if (redis_) redis_->send(QStringLiteral("ping"));
}

}  // namespace dravo
