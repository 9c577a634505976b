#pragma once

#include "platform/SecretServiceKeychain.h"

#include <QFile>
#include <QTemporaryDir>

namespace dravo::test {

// The user's keyring as the program reaches it (Secret Service), with no
// session bus to reach it through: it can neither give nor take an item, and
// says why in its own words. Counts what the program tries to write to it.
class UnreachableKeyring : public Keychain {
public:
    UnreachableKeyring()
        : hadAddress_(qEnvironmentVariableIsSet(variable)), previousAddress_(qgetenv(variable))
    {
        qputenv(variable, "unix:path=" + QFile::encodeName(dir_.filePath(QStringLiteral("no-bus"))));
    }
    ~UnreachableKeyring() override
    {
        if (hadAddress_)
            qputenv(variable, previousAddress_);
        else
            qunsetenv(variable);
    }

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

    // The keyring's own reason for a failed read; empty when a read did not
    // fail as an unreachable keyring does (then the test cannot run here).
    QString readFailure()
    {
        if (get(QStringLiteral("Dravo probe")) || lastStatus() == KeychainStatus::itemNotFound)
            return {};
        return lastErrorText();
    }

    int writes = 0;

private:
    static constexpr const char* variable = "DBUS_SESSION_BUS_ADDRESS";
    QTemporaryDir dir_;
    bool hadAddress_;
    QByteArray previousAddress_;
    SecretServiceKeychain keyring_{QStringLiteral("Dravo test")};
};

} // namespace dravo::test
