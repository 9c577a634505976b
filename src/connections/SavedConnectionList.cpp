#include "connections/SavedConnectionList.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <unordered_set>

#include "connections/AppNotifications.h"
#include "connections/DecimalInteger.h"
#include "connections/SavedConnectionRemoval.h"
#include "model/ConfigManager.h"
#include "platform/SettingsStore.h"

namespace dravo {

namespace {

const QString expansionKey = QStringLiteral("favoriteOutlineView");
const QString connectionPrefix = QStringLiteral("c");
const QString groupPrefix = QStringLiteral("f");

}  // namespace

SavedConnectionList::SavedConnectionList(ConfigManager& configs, SettingsStore& settings,
                                         NotificationCenter& center, QObject* parent)
    : QObject(parent), configs_(configs), settings_(settings) {
    setItems(ConnectionItem::load(settings_));
    newConfigObserver_ = ObserverHandle(
        center, center.addObserver(AppNotifications::newConfigAppended, [this](const Notification& n) {
            auto config = n.userInfo.get<ConfigPtr>(AppNotifications::Keys::config);
            if (!config || !*config) return;
            appendConnection((*config)->id);
        }));
}

bool SavedConnectionList::isListable(const QString& configId) {
    return configId != Config::quickConnectId && !configId.startsWith(Config::temporaryIdPrefix);
}

void SavedConnectionList::setItems(std::vector<ConnectionItem> items) {
    items_ = normalizedItems(items);
    store();
    emit changed();
}

std::vector<ConnectionItem> SavedConnectionList::normalizedItems(
    const std::vector<ConnectionItem>& items) const {
    std::unordered_set<QString> saved;
    for (const auto& config : configs_.configs()) saved.insert(config->id);
    std::unordered_set<QString> placed;
    std::vector<ConnectionItem> result;
    for (const auto& item : items) {
        if (ConnectionFolderPtr group = item.folder()) {
            QStringList kept;
            for (const QString& id : group->configs) {
                if (!placed.count(id) && saved.count(id)) {
                    kept << id;
                    placed.insert(id);
                }
            }
            group->configs = kept;
            result.push_back(item);
        } else if (const QString* id = item.configId()) {
            if (!placed.count(*id) && saved.count(*id) && isListable(*id)) {
                placed.insert(*id);
                result.push_back(item);
            }
        }
    }
    for (const auto& config : configs_.configs()) {
        if (!placed.count(config->id) && isListable(config->id)) {
            placed.insert(config->id);
            result.push_back(ConnectionItem::config(config->id));
        }
    }
    return result;
}

void SavedConnectionList::store() {
    if (!ConnectionItem::store(settings_, items_)) emit writeFailed();
}

int SavedConnectionList::rowCount(std::optional<int> groupRoot) const {
    if (!groupRoot) return int(items_.size());
    if (*groupRoot < 0 || *groupRoot >= int(items_.size())) return 0;
    ConnectionFolderPtr group = items_[*groupRoot].folder();
    return group ? int(group->configs.size()) : 0;
}

bool SavedConnectionList::isValid(const FavoriteRow& row) const {
    if (row.root < 0 || row.root >= int(items_.size())) return false;
    return !row.isChild() || row.child < rowCount(row.root);
}

std::optional<QString> SavedConnectionList::configId(const FavoriteRow& row) const {
    if (!isValid(row)) return std::nullopt;
    const ConnectionItem& item = items_[row.root];
    if (row.isChild()) return item.folder()->configs[row.child];
    if (const QString* id = item.configId()) return *id;
    return std::nullopt;
}

ConnectionFolderPtr SavedConnectionList::folder(const FavoriteRow& row) const {
    if (!isValid(row) || row.isChild()) return nullptr;
    return items_[row.root].folder();
}

ConfigPtr SavedConnectionList::config(const FavoriteRow& row) const {
    auto id = configId(row);
    if (!id || !isListable(*id)) return nullptr;
    return configs_.find(*id);
}

FavoriteRowKind SavedConnectionList::kind(const std::optional<FavoriteRow>& row) const {
    if (!row || !isValid(*row)) return FavoriteRowKind::none;
    if (folder(*row)) return FavoriteRowKind::group;
    return config(*row) ? FavoriteRowKind::connection : FavoriteRowKind::missingConnection;
}

std::optional<FavoriteRow> SavedConnectionList::rowOfGroup(const QString& groupId) const {
    for (int i = 0; i < int(items_.size()); ++i) {
        if (auto group = items_[i].folder(); group && group->id == groupId) return FavoriteRow{i, -1};
    }
    return std::nullopt;
}

std::optional<FavoriteRow> SavedConnectionList::rowOfConfig(const QString& configId) const {
    for (int i = 0; i < int(items_.size()); ++i) {
        if (const QString* id = items_[i].configId(); id && *id == configId) return FavoriteRow{i, -1};
        if (auto group = items_[i].folder()) {
            int child = int(group->configs.indexOf(configId));
            if (child >= 0) return FavoriteRow{i, child};
        }
    }
    return std::nullopt;
}

bool SavedConnectionList::appendConnection(const QString& configId) {
    const size_t before = items_.size();
    auto items = items_;
    items.push_back(ConnectionItem::config(configId));
    setItems(std::move(items));
    const bool added = items_.size() > before;
    if (added) emit connectionAppended(configId);
    return added;
}

bool SavedConnectionList::validateDrop(const std::optional<FavoriteRow>& dragged,
                                       std::optional<int> targetGroupRoot,
                                       std::optional<int> childIndex) const {
    if (!childIndex || !dragged || !isValid(*dragged)) return false;
    if (targetGroupRoot && !folder(FavoriteRow{*targetGroupRoot, -1})) return false;
    if (*childIndex < 0 || *childIndex > rowCount(targetGroupRoot)) return false;
    // Groups do not nest.
    return !(folder(*dragged) && targetGroupRoot);
}

bool SavedConnectionList::acceptDrop(const std::optional<FavoriteRow>& dragged,
                                     std::optional<int> targetGroupRoot, std::optional<int> childIndex) {
    if (!validateDrop(dragged, targetGroupRoot, childIndex)) return false;
    // Resolve both parents to objects first: removing a root entry shifts
    // the root indexes after it.
    ConnectionFolderPtr source = dragged->isChild() ? items_[dragged->root].folder() : nullptr;
    ConnectionFolderPtr target = targetGroupRoot ? items_[*targetGroupRoot].folder() : nullptr;
    const int sourceIndex = dragged->isChild() ? dragged->child : dragged->root;
    int targetIndex = *childIndex;
    const bool sameParent = source == target;
    if (sameParent && sourceIndex < targetIndex) --targetIndex;
    if (sameParent && sourceIndex == targetIndex) return false;

    auto items = items_;
    ConnectionItem moved = items[dragged->root];
    if (source) {
        moved = ConnectionItem::config(source->configs[sourceIndex]);
        source->configs.removeAt(sourceIndex);
    } else {
        items.erase(items.begin() + sourceIndex);
    }
    if (target) {
        target->configs.insert(targetIndex, *moved.configId());
    } else {
        items.insert(items.begin() + targetIndex, moved);
    }
    setItems(std::move(items));
    return true;
}

QString SavedConnectionList::makeGroupId() const {
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    while (true) {
        QString id;
        for (int i = 0; i < 5; ++i)
            id += alphabet[int(QRandomGenerator::system()->bounded(quint32(alphabet.size())))];
        if (!rowOfGroup(id)) return id;
    }
}

ConnectionFolderPtr SavedConnectionList::newGroup(const QString& name, const std::optional<FavoriteRow>& row,
                                                  bool append) {
    auto group = std::make_shared<ConnectionFolder>(makeGroupId(), name, QStringList());
    auto items = items_;
    const bool wrapsRow = !append && row && isValid(*row) && !row->isChild() && items[row->root].configId();
    if (wrapsRow) {
        group->configs << *items[row->root].configId();
        items[row->root] = ConnectionItem::folder(group);
    } else {
        items.push_back(ConnectionItem::folder(group));
    }
    setGroupExpanded(group->id, true);
    setItems(std::move(items));
    return group;
}

void SavedConnectionList::renameGroup(const ConnectionFolderPtr& group, const QString& name) {
    if (!group) return;
    group->name = name;
    setItems(items_);
}

void SavedConnectionList::deleteRow(const FavoriteRow& row, AlertPresenter& alerts, QObject* window) {
    if (!isValid(row)) return;
    if (ConnectionFolderPtr group = folder(row)) {
        auto items = items_;
        items.erase(items.begin() + row.root);
        int at = row.root;
        for (const QString& id : group->configs)
            items.insert(items.begin() + at++, ConnectionItem::config(id));
        setItems(std::move(items));
        return;
    }
    const QString id = *configId(row);
    deleteSavedConnection(configs_, id, alerts, window);
    // Read after the removal: the keyring may have waited in a loop of its
    // own, where another window changed the list.
    std::vector<ConnectionItem> kept;
    for (auto& item : items_) {
        if (auto g = item.folder()) g->configs.removeAll(id);
        if (const QString* itemId = item.configId(); itemId && *itemId == id) continue;
        kept.push_back(item);
    }
    setItems(std::move(kept));
}

ConfigPtr SavedConnectionList::duplicate(const FavoriteRow& row, Keychain& keychain,
                                         std::optional<DravoError>* error) {
    ConfigPtr original = config(row);
    if (!original) return nullptr;
    Config::DuplicateResult copy = original->duplicate(keychain);
    if (!copy.config) {
        if (error) *error = copy.error;
        return nullptr;
    }
    if (!configs_.update(copy.config)) emit writeFailed();
    appendConnection(copy.config->id);
    return copy.config;
}

ConfigPtr SavedConnectionList::quickConnect(const QString& hostText, const QString& portText,
                                            QString* refusal) {
    QString host = hostText.trimmed();
    if (host.isEmpty()) host = QStringLiteral("localhost");
    qint64 port = 6379;
    const QString portTrimmed = portText.trimmed();
    if (!portTrimmed.isEmpty()) {
        if (auto number = parseDecimalInteger(portTrimmed)) {
            // Never wrapped into 16 bits: 65536 is not port 0.
            if (*number < 1 || *number > 65535) {
                if (refusal) *refusal = tr("The port must be a number from 1 to 65535.");
                return nullptr;
            }
            port = *number;
        }
    }
    ConfigPtr config = configs_.find(Config::quickConnectId);
    if (config) {
        config->host = host;
        config->port = port;
    } else {
        config = std::make_shared<Config>(Config::quickConnectId, tr("Quick Connect"), host, port, QString(),
                                          true, QString(), SSLMode::disabled);
    }
    if (!configs_.update(config)) emit writeFailed();
    return config;
}

QString SavedConnectionList::persistentObject(const FavoriteRow& row) const {
    if (ConnectionFolderPtr group = folder(row)) return groupPrefix + QLatin1Char('_') + group->id;
    if (auto id = configId(row)) return connectionPrefix + QLatin1Char('_') + *id;
    return {};
}

std::optional<FavoriteRow> SavedConnectionList::rowForPersistentObject(const QString& object) const {
    const int split = int(object.indexOf(QLatin1Char('_')));
    if (split < 0) return std::nullopt;
    const QString kind = object.left(split);
    const QString id = object.mid(split + 1);
    for (int i = 0; i < int(items_.size()); ++i) {
        const ConnectionItem& item = items_[i];
        if (kind == connectionPrefix && item.configId() && *item.configId() == id) return FavoriteRow{i, -1};
        if (kind == groupPrefix && item.folder() && item.folder()->id == id) return FavoriteRow{i, -1};
    }
    return std::nullopt;
}

QSet<QString> SavedConnectionList::expandedGroupIds() const {
    QSet<QString> ids;
    for (const QString& object : settings_.value(expansionKey).toStringList()) {
        if (auto row = rowForPersistentObject(object)) {
            if (auto group = folder(*row)) ids.insert(group->id);
        }
    }
    return ids;
}

void SavedConnectionList::setGroupExpanded(const QString& groupId, bool expanded) {
    QStringList objects = settings_.value(expansionKey).toStringList();
    const QString object = groupPrefix + QLatin1Char('_') + groupId;
    const bool present = objects.contains(object);
    if (expanded == present) return;
    if (expanded)
        objects << object;
    else
        objects.removeAll(object);
    settings_.setValue(expansionKey, objects);
}

}  // namespace dravo
