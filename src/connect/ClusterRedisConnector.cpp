#include "connect/ClusterRedisConnector.h"

#include <QCoreApplication>

#include "connect/AuditRedis.h"
#include "connect/ConnectionOptions.h"
#include "model/DravoError.h"
#include "model/SessionSecrets.h"
#include "platform/NotificationCenter.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ClusterRedisConnector", text); }

}  // namespace

std::shared_ptr<ClusterRedisConnector> ClusterRedisConnector::make(ConfigPtr config, AlertPresenter& alerts,
                                                                   Keychain& keychain) {
    return std::shared_ptr<ClusterRedisConnector>(new ClusterRedisConnector(std::move(config), alerts, keychain));
}

void ClusterRedisConnector::start(std::optional<QByteArray> certificate,
                                  std::optional<vantor::TLSPrivateKey> privateKey) {
    const bool alertMode = config_->protectionLevel == ProtectionLevel::alert;
    const Config::SecretRead stored =
        config_->storePassword ? config_->readPassword(keychain_) : Config::SecretRead{};
    const auto typed = SessionSecrets::shared().get(config_->id, SessionSecrets::Kind::password);
    if (config_->storePassword && stored.unreadable && typed) {
        // Typed earlier in this run while the keyring could not give it.
        connect(typed, std::move(certificate), std::move(privateKey), true);
    } else if (config_->storePassword && stored.unreadable) {
        const QString unreadable = Config::unreadablePasswordText(*stored.unreadable);
        std::weak_ptr<ClusterRedisConnector> weak = weak_from_this();
        askPassword(unreadablePasswordPromptText(*stored.unreadable),
                    [weak, certificate, privateKey, unreadable](std::optional<QString> password) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!password) {
                            // No client stays open without the password it needs.
                            if (self->redis_) {
                                self->redis_->setDelegate({});
                                self->redis_->close();
                            }
                            if (auto delegate = self->delegate_.lock())
                                delegate->connectionStatusChanged(
                                    ConnectionStatus::error(DravoError::generalError(unreadable)));
                            return;
                        }
                        // Kept for the run once the cluster takes it.
                        self->connect(std::move(password), certificate, privateKey, true);
                    });
    } else if (config_->storePassword) {
        connect(stored.text, std::move(certificate), std::move(privateKey), false);
    } else {
        std::weak_ptr<ClusterRedisConnector> weak = weak_from_this();
        askPassword(QString(), [weak, certificate, privateKey](std::optional<QString> password) {
            auto self = weak.lock();
            if (!self) return;
            if (password && password->isEmpty()) password.reset();
            self->connect(std::move(password), certificate, privateKey, false);
        });
    }
    // Cluster commands are confirmed like any other: every view of this
    // saved connection takes its real protection level.
    NotificationCenter::defaultCenter().post(
        QStringLiteral("protectionLevelChanged"), nullptr,
        UserInfo().set(QStringLiteral("alertMode"), alertMode).set(QStringLiteral("configId"), config_->id));
}

void ClusterRedisConnector::askPassword(const QString& message, PasswordPrompt::Callback answer) {
    // One question per saved connection: another window of it that asks
    // meanwhile waits for this answer. Without an owner nobody is asked.
    if (!delegate_.lock()) return;
    askConnectionPassword(config_->id, delegate_, tr("Authentication required"), message, std::move(answer));
}

void ClusterRedisConnector::connect(std::optional<QString> password, std::optional<QByteArray> certificate,
                                    std::optional<vantor::TLSPrivateKey> privateKey, bool keepForTheRun) {
    typedPassword_ = keepForTheRun ? password : std::nullopt;
    if (config_->overSSH && !config_->sshHost) {
        if (auto delegate = delegate_.lock()) delegate->connectionStatusChanged(ConnectionStatus::Kind::sshMissingHost);
        return;
    }

    ClusterConfig settings;
    settings.host = config_->host;
    settings.port = config_->port;
    settings.username = config_->username;
    settings.password = std::move(password);
    settings.sslClientCertificate = std::move(certificate);
    settings.sslPrivateKey = std::move(privateKey);
    settings.sslMode = config_->sslMode;
    if (config_->overSSH)
        settings.ssh = ClusterSSHConfig{config_->sshUsername, *config_->sshHost, config_->sshPort,
                                        config_->sshPasswordKeychainId, config_->sshPrivateKey, config_->id};

    auto client = RedisCluster::make(std::move(settings), alerts_, keychain_);
    AuditRedis::make(config_->id, client, config_->protectionLevel == ProtectionLevel::alert);
    client->setDelegate(weak_from_this());
    // The previous client ends here, its connections and tunnels with it,
    // even while a view still holds it (it reports nothing more, and its
    // commands fail as on a closed connection).
    if (redis_) {
        redis_->setDelegate({});
        redis_->close();
    }
    redis_ = client;
    handedOver_ = false;
    client->connect();
}

void ClusterRedisConnector::clusterStatusChanged(const ConnectionStatus& status) {
    // A password typed in place of the saved one is kept for the run once
    // the cluster took it; one it refused is never kept, and asked for
    // again on the next connect.
    if (typedPassword_) {
        constexpr auto kind = SessionSecrets::Kind::password;
        if (status.kind() == ConnectionStatus::Kind::connected) {
            SessionSecrets::shared().set(config_->id, kind, *typedPassword_);
        } else if (status.kind() == ConnectionStatus::Kind::authenticationFailed) {
            SessionSecrets::shared().forgetRefused(config_->id, kind, *typedPassword_);
            typedPassword_.reset();
        }
    }
    auto delegate = delegate_.lock();
    if (delegate) delegate->connectionStatusChanged(status);
    // A master that comes back reports `connected` again; the owner already
    // has the client and keeps it.
    if (status.kind() == ConnectionStatus::Kind::connected && redis_ && !handedOver_) {
        handedOver_ = true;
        if (delegate) delegate->redisConnected(redis_, config_);
    }
}

}  // namespace dravo
