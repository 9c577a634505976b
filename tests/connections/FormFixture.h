#pragma once

#include <QFile>
#include <QHash>

#include "connections/ListFixture.h"
#include "platform/InMemoryKeychain.h"

namespace dravo::test {

// A keychain whose writes to chosen keys fail, as a locked keyring's would.
class SelectiveKeychain : public InMemoryKeychain {
  public:
    bool set(const QString& key, const QString& text) override {
        if (failing.contains(key)) {
            failed_ = true;
            return false;
        }
        failed_ = false;
        return InMemoryKeychain::set(key, text);
    }
    KeychainStatus lastStatus() const override {
        return failed_ ? KeychainStatus::accessDenied : InMemoryKeychain::lastStatus();
    }
    QString lastErrorText() const override {
        return failed_ ? QStringLiteral("The keyring is locked.") : InMemoryKeychain::lastErrorText();
    }
    QSet<QString> failing;

  private:
    bool failed_ = false;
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
