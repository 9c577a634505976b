/*
 * Routes a window's connect, client and connection requests to whichever of two connectors the
 * config selected at construction. A standalone connect is passed straight on, while a cluster
 * connect first reads its TLS files in the thread pool and then returns to the main thread to
 * start. An attempt counter ties the two halves together, so a result that was overtaken is
 * dropped. The password question is a free function that goes through the session-wide secrets
 * store.
 */
#include "connect/RedisConnector.h"

// clang-format off
#include "client/RedisConnection.h"
// clang-format on

#include "connect/ClusterRedisConnector.h"
#include "connect/StandaloneRedisConnector.h"
#include "model/Alert.h"
#include "model/SessionSecrets.h"
#include "platform/MainThread.h"
#include "platform/ThreadPool.h"


namespace dravo {

void askConnectionPassword(const QString& configId, std::weak_ptr<RedisConnectorDelegate> delegate,
                           const QString& title, const QString& message, PasswordPrompt::Callback answer) {
    // The first callback shows the question and the second receives its answer. The delegate is
    // held weakly in between, since the owner may go away before the prompt is due.
    SessionSecrets::shared().ask(
        SessionSecrets::questionFor(configId, SessionSecrets::Kind::password),
        [delegate = std::move(delegate), title, message](SessionSecrets::Answer give) {
            auto prompt = message.isEmpty() ? std::make_shared<PasswordPrompt>(title, std::move(give))
                                            : std::make_shared<PasswordPrompt>(title, message, std::move(give));
            // The prompt is answered even when nobody can show it; otherwise the question would
            // stay open, and so would any other window waiting on it.
            if (auto owner = delegate.lock())
                owner->presentPasswordPrompt(prompt);
            else
                prompt->answer(std::nullopt);
        },
        std::move(answer));
}

RedisConnector::RedisConnector(ConfigPtr config, AlertPresenter& alerts, Keychain& keychain)
    : config_(std::move(config)), alerts_(alerts) {
    // An unset cluster mode counts as standalone. Exactly one of the two pointers is filled here,
    // and the methods below rely on it: when standaloneConnector_ is null they use
    // clusterConnector_ unchecked.
    if (config_->clusterMode.value_or(false))
        clusterConnector_ = ClusterRedisConnector::make(config_, alerts, keychain);
    else
        standaloneConnector_ = StandaloneRedisConnector::make(config_, alerts, keychain);
}

RedisConnector::~RedisConnector() {
    // A connector may still be on the stack (a keyring call it waits for):
    // what it does after that reaches nobody.
    if (standaloneConnector_) standaloneConnector_->setDelegate({});
    if (clusterConnector_) clusterConnector_->setDelegate({});
}

void RedisConnector::setDelegate(std::weak_ptr<RedisConnectorDelegate> delegate) {
    // Kept here as well as in the connector, because connect() itself reports the first status of
    // a cluster attempt.
    delegate_ = delegate;
    if (standaloneConnector_) standaloneConnector_->setDelegate(delegate);
    if (clusterConnector_) clusterConnector_->setDelegate(std::move(delegate));
}

void RedisConnector::connect() {
    if (standaloneConnector_) {
        standaloneConnector_->connect();
        return;
    }
    if (auto delegate = delegate_.lock()) delegate->connectionStatusChanged(ConnectionStatus::Kind::resolving);
    // Calling connect twice gives attempts 1 and 2. When the files of attempt 1 arrive, the
    // counter reads 2 and they are dropped, so only the latest call starts the cluster. The
    // counter is touched on the main thread only; the pool work just carries the weak pointer.
    const quint64 attempt = ++*clusterAttempt_;
    std::weak_ptr<quint64> current = clusterAttempt_;
    std::weak_ptr<ClusterRedisConnector> cluster = clusterConnector_;
    // File reads and key parsing (OpenSSL, whose locks the loops' handshakes
    // take too) stay off the UI thread.
    startInThreadPool([current, attempt, cluster, alerts = &alerts_,
                       certificate = config_->sslClientCertificate,
                       privateKey = config_->sslPrivateKey] {
        auto material = std::make_shared<Config::TLSMaterial>(Config::readTLSMaterial(certificate, privateKey));
        postToMainThread([current, attempt, cluster, alerts, material] {
            auto latest = current.lock();
            auto connector = cluster.lock();
            // This check must come before alerts is used: that is a raw pointer, and nothing else
            // here shows that the connector is still wanted.
            if (!latest || *latest != attempt || !connector) return;
            Config::showTLSMaterialFailures(*material, *alerts);
            // Start follows even when failures were shown, with whatever material the read
            // produced.
            connector->start(std::move(material->certificate), std::move(material->privateKey));
        });
    });
}

std::shared_ptr<AuditableRedis> RedisConnector::redis() const {
    if (standaloneConnector_) return standaloneConnector_->redis();
    return clusterConnector_->redis();
}

std::shared_ptr<vantor::RedisConnection> RedisConnector::connection() const {
    return standaloneConnector_ ? standaloneConnector_->connection() : nullptr;
}

// For a standalone connection, or a cluster without a client, done runs before this method
// returns. Only the anyMaster path answers later, so callers must cope with both.
void RedisConnector::requestConnection(std::function<void(std::shared_ptr<vantor::RedisConnection>)> done) {
    if (standaloneConnector_) {
        done(standaloneConnector_->connection());
        return;
    }
    auto cluster = clusterConnector_->redis();
    if (!cluster) {
        done(nullptr);
        return;
    }
    cluster->anyMaster().whenComplete(
        [done = std::move(done)](const vantor::Result<std::shared_ptr<vantor::RedisConnection>>& master) {
            // A cluster that reaches no master gives none, not an error.
            postToMainThread([done, connection = master.ok() ? master.value() : nullptr] { done(connection); });
        });
}

}  // namespace dravo
