#pragma once

#include "connect/RedisArg.h"
#include "model/RedisKeyType.h"
#include "protocol/RESPValue.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace dravo {

// The read behind "JSON File..." for a key type; none for types without a
// JSON form (strings, streams, unknown or not yet known types).
struct KeyExportCommand {
    QString command;
    RedisArgs args;
};
std::optional<KeyExportCommand> jsonExportCommand(std::optional<RedisKeyType> type, const QByteArray& name);

// A reply element as JSON: strings, errors and integers as text (bytes that
// are not UTF-8 repaired, which sets `lossy`), arrays as arrays (a null inside
// them as JSON null); none for a null.
std::optional<QJsonValue> jsonObject(const vantor::RESPValue& value, bool* lossy = nullptr);

struct JsonExportData {
    // Pretty-printed JSON ("/" not escaped); none when the reply has no JSON form.
    std::optional<QByteArray> data;
    // Some text was not valid UTF-8 and was repaired on the way.
    bool lossy = false;
};
// The file content of a JSON export from the reply of jsonExportCommand: a
// hash as an object of field to value, a sorted set as an array of
// {"content", "score"} (the score as the server's text), a JSON-module value
// as the server's bytes, lists and sets as arrays.
JsonExportData jsonExportData(std::optional<RedisKeyType> type, const vantor::RESPValue& reply);

// One path component made from a key name: "/", NUL and control characters
// become "_", "." and ".." become empty, at most 255 bytes of UTF-8.
QString sanitizedFileName(const QString& name);
// The file name a save panel offers: the key's name (dump and raw; empty when
// the name is not UTF-8) or the name plus ".json" ("DravoExport.json" when it
// is not UTF-8 or nothing is left of it).
QString defaultExportFileName(const QByteArray& keyName, bool json);

// Writes the bytes to the file, replacing it; the error text on failure.
std::optional<QString> writeExportFile(const QString& path, const QByteArray& bytes);

} // namespace dravo
