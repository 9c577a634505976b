#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <variant>
#include <vector>

#include "model/JsonCoding.h"

namespace dravo {

class SettingsStore;

// A folder ("group") of the saved-connections list; folders do not nest.
class ConnectionFolder {
  public:
    ConnectionFolder(QString id, QString name, QStringList configs)
        : id(std::move(id)), name(std::move(name)), configs(std::move(configs)) {}

    QString id;
    QString name;
    // Ids of the connections in the folder, in display order.
    QStringList configs;

    Json toJson() const;
    static Decoded<std::shared_ptr<ConnectionFolder>> fromJson(const Json& json,
                                                               const std::string& path = {});
};

using ConnectionFolderPtr = std::shared_ptr<ConnectionFolder>;

// One entry of the saved-connections tree: a connection id or a folder.
class ConnectionItem {
  public:
    static ConnectionItem config(QString id) { return ConnectionItem(std::move(id)); }
    static ConnectionItem folder(ConnectionFolderPtr folder) { return ConnectionItem(std::move(folder)); }

    const QString* configId() const { return std::get_if<QString>(&value_); }
    ConnectionFolderPtr folder() const;

    Json toJson() const;
    static Decoded<ConnectionItem> fromJson(const Json& json, const std::string& path = {});

    // The tree stored under "connectionItems": absent or undecodable (one bad
    // item is enough) reads as empty; an undecodable value is copied aside.
    static std::vector<ConnectionItem> load(SettingsStore& settings);
    static bool store(SettingsStore& settings, const std::vector<ConnectionItem>& items);
    static QByteArray encodeList(const std::vector<ConnectionItem>& items);
    static Decoded<std::vector<ConnectionItem>> decodeList(const QByteArray& data);

  private:
    explicit ConnectionItem(QString id) : value_(std::move(id)) {}
    explicit ConnectionItem(ConnectionFolderPtr folder) : value_(std::move(folder)) {}
    std::variant<QString, ConnectionFolderPtr> value_;
};

}  // namespace dravo
