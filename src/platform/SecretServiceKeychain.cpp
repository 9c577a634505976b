#include "platform/SecretServiceKeychain.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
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

const QString secretService = QStringLiteral("org.freedesktop.secrets");

// A question to the Secret Service, answered in a local event loop like a
// job; none when no service answered.
std::optional<QDBusMessage> askService(const QString& path, const QString& interface, const QString& method,
                                       const QList<QVariant>& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!QCoreApplication::instance() || !bus.isConnected()) return std::nullopt;
    QDBusMessage question = QDBusMessage::createMethodCall(secretService, path, interface, method);
    question.setArguments(arguments);
    constexpr int answerTimeoutMs = 5000;
    QDBusPendingCallWatcher watcher(bus.asyncCall(question, answerTimeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // Keychain's guard is up, as for a job.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QDBusMessage answer = watcher.reply();
    if (answer.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return answer;
}

QString labelOf(const QString& path, const QString& interface) {
    const auto answer = askService(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                   {interface, QStringLiteral("Label")});
    if (!answer || answer->arguments().isEmpty()) return {};
    return answer->arguments().constFirst().value<QDBusVariant>().variant().toString();
}

}  // namespace

// The items of `key` that the Secret Service holds, as QtKeychain files
// them (its attributes "user" and "server"), unlocked and locked; none
// when the service did not answer.
std::optional<SecretServiceKeychain::FoundItems> SecretServiceKeychain::findItems(const QString& key) const {
    using Attributes = QMap<QString, QString>;
    static const bool registered = [] {
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    (void)registered;
    const Attributes attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service_}};
    const auto answer = askService(QStringLiteral("/org/freedesktop/secrets"),
                                   QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"),
                                   {QVariant::fromValue(attributes)});
    if (!answer || answer->arguments().size() != 2) return std::nullopt;
    FoundItems found;
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(answer->arguments().at(0)))
        found.unlocked << path.path();
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(answer->arguments().at(1)))
        found.locked << path.path();
    return found;
}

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
    // The Secret Service removes only what it holds unlocked and says
    // nothing of the rest: a locked item is unlocked first, as a read
    // unlocks it (the keyring asks for its password).
    const std::optional<FoundItems> before = findItems(key);
    if (before && !before->locked.isEmpty()) {
        QKeychain::ReadPasswordJob unlock(service_);
        unlock.setKey(key);
        run(unlock);
    }
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key);
    const KeychainStatus status = run(job);
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) return false;
    // Removed only when nothing of it is left.
    const std::optional<FoundItems> after = findItems(key);
    if (!after || (after->unlocked.isEmpty() && after->locked.isEmpty())) return true;
    if (!after->locked.isEmpty()) {
        status_ = KeychainStatus::accessDenied;
        errorText_ = QStringLiteral("The keyring is locked, and it was not unlocked.");
    } else {
        status_ = KeychainStatus::otherError;
        errorText_ = QStringLiteral("The keyring kept the item.");
    }
    return false;
}

KeychainItemName SecretServiceKeychain::nameItem(const QString& key) {
    // QtKeychain labels its items with the service's name.
    KeychainItemName name{QString(), service_};
    const std::optional<FoundItems> found = findItems(key);
    if (!found) return name;
    const QStringList paths = found->unlocked + found->locked;
    if (paths.isEmpty()) return name;
    const QString item = paths.constFirst();
    if (const QString label = labelOf(item, QStringLiteral("org.freedesktop.Secret.Item")); !label.isEmpty())
        name.label = label;
    // An item's object lies under its collection's.
    const QString collection = item.left(item.lastIndexOf(QLatin1Char('/')));
    name.keyring = labelOf(collection, QStringLiteral("org.freedesktop.Secret.Collection"));
    return name;
}

}  // namespace dravo
