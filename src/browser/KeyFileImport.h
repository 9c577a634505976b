#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

namespace dravo {

// The largest key file the key list imports, in bytes (100 MiB; a file of
// exactly this size is accepted).
inline constexpr qint64 maximumKeyFileSize = 104'857'600;

// Why a key file was refused: the alert's informative text (its message is
// "Failed to import").
struct KeyFileRefusal {
    QString message;
};

// Reads a file chosen for a dump or raw import. Only a regular file of at
// most maximumKeyFileSize bytes is read; its size is checked before reading.
// An empty file gives empty bytes.
std::variant<QByteArray, KeyFileRefusal> readKeyFile(const QString& path);

} // namespace dravo
