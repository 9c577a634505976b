/*
 * Gives each test its own settings file, keychain and connection manager, and turns connection
 * lists into short text and back, so that expectations can be written as strings. A test usually
 * adds connections to the manager, stores a layout made by items(), then calls makeList() and
 * compares layout() of the result. The list, the manager and the stored layout share one settings
 * store, so a layout must be stored before the list that should read it is made.
 */
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <ostream>

#include "connections/SavedConnectionList.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "ScriptedConfirmer.h"

// Googletest finds PrintTo by argument-dependent lookup, so it must stand in QString's own
// namespace, the global one; inside dravo::test it would not be found.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace dravo::test {

// Saved connections in a temporary settings file and an in-memory keychain.
// Lists are written as text: "A,g[B,C],D" is the root connection A, the
// group g (id and name "g") holding B and C, then D.
class ListFixture : public ::testing::Test {
  protected:
    ListFixture()
        : settings(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")))),
          manager(std::make_unique<ConfigManager>(*settings, keychain)) {}

    // A null name falls back to the id, while an empty but non-null one is kept. The returned
    // pointer is the one handed to the manager.
    ConfigPtr add(const QString& id, const QString& name = {}, std::optional<QString> color = std::nullopt) {
        auto config = std::make_shared<Config>(id, name.isNull() ? id : name, QStringLiteral("127.0.0.1"),
                                               6379, QString(), false, QString(), SSLMode::disabled);
        config->colorName = color;
        manager->update(config);
        return config;
    }

    void addAll(const QString& ids) {
        for (const QString& id : ids.split(QLatin1Char(','), Qt::SkipEmptyParts)) add(id);
    }

    static std::vector<ConnectionItem> items(const QString& layout) {
        std::vector<ConnectionItem> result;
        int depth = 0;
        QString token;
        auto flush = [&] {
            if (token.isEmpty()) return;
            int open = int(token.indexOf(QLatin1Char('[')));
            if (open < 0) {
                result.push_back(ConnectionItem::config(token));
            } else {
                QString id = token.left(open);
                // For "g[B,C]" open is 1, so the id is "g" and inner is 3 characters from position
                // 2, "B,C". The 2 taken off stands for the two brackets.
                QString inner = token.mid(open + 1, token.size() - open - 2);
                result.push_back(ConnectionItem::folder(std::make_shared<ConnectionFolder>(
                    id, id, inner.split(QLatin1Char(','), Qt::SkipEmptyParts))));
            }
            token.clear();
        };
        for (QChar c : layout) {
            if (c == QLatin1Char('[')) ++depth;
            if (c == QLatin1Char(']')) --depth;
            // A comma inside brackets stays in the token, so "A,g[B,C],D" splits into "A",
            // "g[B,C]" and "D".
            if (c == QLatin1Char(',') && depth == 0)
                flush();
            else
                token += c;
        }
        // The last entry has no comma after it and would be lost without this call.
        flush();
        return result;
    }

    // The reverse of items(). A group without members comes out as "g[]".
    static QString layout(const std::vector<ConnectionItem>& items) {
        QStringList parts;
        for (const auto& item : items) {
            if (auto group = item.folder())
                parts << group->id + QLatin1Char('[') + group->configs.join(QLatin1Char(',')) +
                             QLatin1Char(']');
            else
                parts << *item.configId();
        }
        return parts.join(QLatin1Char(','));
    }

    // A second call builds another list from the same settings, which lets a test imitate a
    // restart.
    std::unique_ptr<SavedConnectionList> makeList() {
        return std::make_unique<SavedConnectionList>(*manager, *settings, center);
    }

    // Declared first because the settings path is taken from it, and so destroyed last, after the
    // objects that use the file.
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> settings;
    InMemoryKeychain keychain;
    std::unique_ptr<ConfigManager> manager;
    // What deleting a connection told.
    RecordingAlerts alerts;
    NotificationCenter center;
};

}  // namespace dravo::test
