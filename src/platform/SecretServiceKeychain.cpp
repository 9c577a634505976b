#include "platform/SecretServiceKeychain.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QStringDecoder>

namespace dravo {

namespace {

KeychainStatus statusOf(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError:
            return KeychainStatus::success;
        case QKeychain::EntryNotFound:
            return KeychainStatus::itemNotFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return KeychainStatus::noBackend;
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            return KeychainStatus::accessDenied;
        default:
            return KeychainStatus::otherError;
    }
}

// Runs a job to its end. A job never finishes without an application object,
// so that case fails at once.
bool runJob(QKeychain::Job& job) {
    if (!QCoreApplication::instance()) return false;
    job.setAutoDelete(false);
    // Never write a secret to a plain file when no keyring answers.
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Keychain's guard is up: nothing deleted here is deleted under the caller.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return true;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(QString service) : service_(std::move(service)) {}

KeychainStatus SecretServiceKeychain::run(QKeychain::Job& job) {
    if (!runJob(job)) {
        status_ = KeychainStatus::noBackend;
        errorText_ = QStringLiteral("The keyring cannot be reached without an application object.");
        return status_;
    }
    status_ = statusOf(job.error());
    errorText_ = status_ == KeychainStatus::success ? QString() : job.errorString();
    return status_;
}

bool SecretServiceKeychain::writeItem(const QString& key, const QString& text) {
    QKeychain::WritePasswordJob job(service_);
    job.setKey(key);
    // Stored as text so the keyring holds the UTF-8 value itself.
    job.setTextData(text);
    return run(job) == KeychainStatus::success;
}

std::optional<QString> SecretServiceKeychain::readItem(const QString& key) {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(key);
    if (run(job) != KeychainStatus::success) return std::nullopt;
    // An item whose value is not UTF-8 text reads as no secret.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(job.binaryData());
    if (decoder.hasError()) {
        status_ = KeychainStatus::otherError;
        errorText_ = QStringLiteral("The item does not hold UTF-8 text.");
        return std::nullopt;
    }
    return text;
}

bool SecretServiceKeychain::isLocked() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    question.setArguments({QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    // Blocks this thread only; nothing else runs meanwhile. A service that
    // does not answer soon is taken as one that cannot tell.
    constexpr int answerTimeoutMs = 2000;
    const QDBusMessage answer = bus.call(question, QDBus::Block, answerTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    return answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool SecretServiceKeychain::removeItem(const QString& key) {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key);
    const KeychainStatus status = run(job);
    return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
}

}  // namespace dravo
