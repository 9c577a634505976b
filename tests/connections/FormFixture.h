#pragma once

#include <QFile>
#include <QHash>
#include <QSet>

#include "connections/ListFixture.h"
#include "platform/InMemoryKeychain.h"

namespace dravo::test {

// A keychain whose writes to chosen keys fail, as a locked keyring's would,
// and whose reads of chosen keys are not answered (a D-Bus call that timed
// out) or answer "no such item" for what it holds (a locked keyring whose
// unlock was dismissed).
class SelectiveKeychain : public InMemoryKeychain {
  public:
    bool writeItem(const QString& key, const QString& text) override {
        if (failing.contains(key)) {
            failure_ = Failure::write;
            return false;
        }
        failure_ = Failure::none;
        return InMemoryKeychain::writeItem(key, text);
    }
    std::optional<QString> readItem(const QString& key) override {
        failure_ = unanswered.contains(key) ? Failure::unanswered
                   : hidden.contains(key)   ? Failure::hidden
                                            : Failure::none;
        if (failure_ != Failure::none) return std::nullopt;
        return InMemoryKeychain::readItem(key);
    }
    bool removeItem(const QString& key) override {
        failure_ = Failure::none;
        return InMemoryKeychain::removeItem(key);
    }
    KeychainStatus lastStatus() const override {
        switch (failure_) {
            case Failure::write:
                return KeychainStatus::accessDenied;
            case Failure::unanswered:
                return KeychainStatus::otherError;
            case Failure::hidden:
                return KeychainStatus::itemNotFound;
            case Failure::none:
                break;
        }
        return InMemoryKeychain::lastStatus();
    }
    QString lastErrorText() const override {
        switch (failure_) {
            case Failure::write:
                return QStringLiteral("The keyring is locked.");
            case Failure::unanswered:
                return QStringLiteral("Did not receive a reply.");
            case Failure::hidden:
                return QStringLiteral("No such item.");
            case Failure::none:
                break;
        }
        return InMemoryKeychain::lastErrorText();
    }
    // What the keychain holds, whatever it answers the program.
    std::optional<QString> held(const QString& key) {
        const Failure failure = failure_;
        const auto text = InMemoryKeychain::readItem(key);
        failure_ = failure;
        return text;
    }
    QSet<QString> failing;
    QSet<QString> unanswered;
    QSet<QString> hidden;

  private:
    enum class Failure { none, write, unanswered, hidden };
    Failure failure_ = Failure::none;
};

// Saved connections in a temporary settings file with a keychain that can
// be made to fail.
class FormFixture : public ::testing::Test {
  protected:
    FormFixture()
        : settings(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")))),
          manager(std::make_unique<ConfigManager>(*settings, keychain)) {}

    ConfigPtr stored(const QString& id, const QString& host = QStringLiteral("127.0.0.1"), qint64 port = 6379) {
        auto config = std::make_shared<Config>(id, id, host, port, QString(), true, QString(), SSLMode::disabled);
        manager->update(config);
        return config;
    }

    // The saved list as another start of the program reads it.
    std::vector<ConfigPtr> reread() { return ConfigManager(*settings, keychain).configs(); }

    QString writeFile(const QString& name, const QByteArray& bytes = "x") {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> settings;
    SelectiveKeychain keychain;
    std::unique_ptr<ConfigManager> manager;
};

}  // namespace dravo::test
