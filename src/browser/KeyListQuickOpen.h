#pragma once

#include "browser/FloatingFilterItem.h"
#include "model/Config.h"

#include <QPointer>

#include <functional>

namespace dravo {

class ConfigManager;
class KeyListViewController;

// The key list as the quick-open window's data source: the command console,
// saved connections, a database and matching keys, ranked by how well their
// titles match the phrase; and what picking each of them does. Holds the key
// list weakly: once the list is gone it offers nothing and does nothing.
// Main thread only.
class KeyListQuickOpen : public FloatingFilterContentDataSource {
public:
    // Opens a saved connection as a tab after the key list's window.
    using OpenConnection = std::function<void(const ConfigPtr& config)>;

    // Identifier of the console item; a database item's is DatabaseItem.
    static inline const QString commandIdentifier = QStringLiteral("command");
    using DatabaseItem = std::pair<QString, qint64>; // ("db", n)

    KeyListQuickOpen(KeyListViewController* list, ConfigManager& configs, OpenConnection openConnection);

    QList<FloatingFilterModule::Item> itemsForPhrase(const QString& phrase) override;
    void handleFloatingFilterSelection(const std::any& identifier);

    // How well a title matches the phrase as typed: 1 for the same text,
    // 0.99 for the same text in another case, else 0.1 / title length plus
    // 0.8 when the title begins with the phrase (any case) or 0.5; 0 when
    // either is empty.
    static double score(const QString& title, const QString& phrase);
    // The database a lower-cased phrase names: "db3", "db 3", "database3"
    // or a plain integer.
    static std::optional<qint64> databaseForPhrase(const QString& lower);

private:
    QPointer<KeyListViewController> list_;
    ConfigManager& configs_;
    OpenConnection openConnection_;
};

} // namespace dravo
