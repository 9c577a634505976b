#pragma once

#include "model/CommandText.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace dravo {

// What the collection views put on the clipboard for "Copy Selection As".

// "LPUSH key a b …" / "SADD key a b …": the key and every element quoted by
// quotedCommandArgument.
QString commandCopyText(const QString& command, const QByteArray& key, const std::vector<QByteArray>& elements);

// The elements' display texts as a pretty-printed JSON array ("/" not
// escaped); none when it cannot be written.
std::optional<QString> jsonArrayCopyText(const std::vector<QByteArray>& elements);

} // namespace dravo
