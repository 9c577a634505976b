#pragma once

#include "platform/SecretServiceKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <memory>

namespace dravo::test {

// A secret as the Secret Service carries it: (session, parameters, value,
// content type).
struct ServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const ServiceSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, ServiceSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace dravo::test

Q_DECLARE_METATYPE(dravo::test::ServiceSecret)

namespace dravo::test {

// The Secret Service of the private D-Bus session that
// tests/app/run-keyring-app-test.sh starts: its own gnome-keyring in a
// throw-away home, never the user's. What a test does to it behind the
// program's back goes through other handles: an item removed, the keyring
// locked (its unlock prompt cannot show in that session, so it is dismissed
// and reads answer "no such item", as after the user's Cancel) and unlocked
// again with its password. Counts what the program writes to it.
class PrivateKeyring : public Keychain {
public:
    // False outside that session: the tests that need it skip, so that no
    // test ever touches the keyring of the user who runs them.
    static bool available() { return qgetenv("DRAVO_KEYRING_TEST") == "present"; }

    bool writeItem(const QString& key, const QString& text) override
    {
        ++writes;
        return keyring_.set(key, text);
    }
    std::optional<QString> readItem(const QString& key) override { return keyring_.get(key); }
    bool removeItem(const QString& key) override
    {
        ++writes;
        return keyring_.remove(key);
    }
    KeychainItemName nameItem(const QString& key) override { return keyring_.itemName(key); }
    bool isLocked() override { return keyring_.isLocked(); }
    KeychainStatus lastStatus() const override { return keyring_.lastStatus(); }
    QString lastErrorText() const override { return keyring_.lastErrorText(); }

    // Written, read and removed past the program's counts.
    bool store(const QString& key, const QString& text) { return aside().set(key, text); }
    std::optional<QString> stored(const QString& key) { return aside().get(key); }
    bool removeBehindTheProgramsBack(const QString& key) { return aside().remove(key); }

    // The login keyring, where items go, locked as after a login without the
    // keyring password.
    static bool lock()
    {
        return call(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{loginCollection()})})
            .type() == QDBusMessage::ReplyMessage;
    }
    // Unlocked with its password, as a login with it does (through the
    // daemon's own interface for that, which asks nobody).
    static bool unlock()
    {
        const QDBusMessage opened = call(QStringLiteral("org.freedesktop.Secret.Service"),
                                         QStringLiteral("OpenSession"),
                                         {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
            return false;
        qDBusRegisterMetaType<ServiceSecret>();
        const ServiceSecret password{opened.arguments().at(1).value<QDBusObjectPath>(), {},
                                     qgetenv("DRAVO_KEYRING_PASSWORD"), QStringLiteral("text/plain")};
        return call(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                    QStringLiteral("UnlockWithMasterPassword"),
                    {QVariant::fromValue(loginCollection()), QVariant::fromValue(password)})
                   .type() == QDBusMessage::ReplyMessage;
    }

    int writes = 0;

private:
    SecretServiceKeychain& aside()
    {
        if (!aside_)
            aside_ = std::make_unique<SecretServiceKeychain>(service);
        return *aside_;
    }

    static QDBusObjectPath loginCollection()
    {
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"));
    }

    static QDBusMessage call(const QString& interface, const QString& method, const QList<QVariant>& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"), interface, method);
        message.setArguments(arguments);
        // Qt D-Bus sends the message from a thread of its own and lets go of
        // its copy there, maybe after this call returned. The arguments stay
        // held here until the program ends, so the last of them is let go on
        // this thread, which made them, never on Qt's.
        static QList<QList<QVariant>> held;
        held.append(arguments);
        return QDBusConnection::sessionBus().call(message);
    }

    static inline const QString service = QStringLiteral("Dravo test");
    SecretServiceKeychain keyring_{service};
    std::unique_ptr<SecretServiceKeychain> aside_;
};

} // namespace dravo::test
