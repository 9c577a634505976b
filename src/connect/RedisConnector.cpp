#include "connect/RedisConnector.h"

#include <QCoreApplication>

#include "connect/StandaloneRedisConnector.h"
#include "model/DravoError.h"

namespace dravo {

RedisConnector::RedisConnector(ConfigPtr config, AlertPresenter& alerts, Keychain& keychain)
    : config_(std::move(config)) {
    // Cluster connections get their own connector; until it exists, connect
    // reports that a cluster cannot be opened.
    if (!config_->clusterMode.value_or(false))
        standaloneConnector_ = StandaloneRedisConnector::make(config_, alerts, keychain);
}

RedisConnector::~RedisConnector() = default;

void RedisConnector::setDelegate(std::weak_ptr<RedisConnectorDelegate> delegate) {
    delegate_ = delegate;
    if (standaloneConnector_) standaloneConnector_->setDelegate(std::move(delegate));
}

void RedisConnector::connect() {
    if (standaloneConnector_) {
        standaloneConnector_->connect();
        return;
    }
    if (auto delegate = delegate_.lock())
        delegate->connectionStatusChanged(ConnectionStatus::error(DravoError::generalError(
            QCoreApplication::translate("RedisConnector", "Cluster connections are not available."))));
}

std::shared_ptr<AuditableRedis> RedisConnector::redis() const {
    return standaloneConnector_ ? standaloneConnector_->redis() : nullptr;
}

std::shared_ptr<vantor::RedisConnection> RedisConnector::connection() const {
    return standaloneConnector_ ? standaloneConnector_->connection() : nullptr;
}

}  // namespace dravo
