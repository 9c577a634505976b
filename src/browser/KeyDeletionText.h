#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace dravo {

// What a key deletion takes away, as the user chose it: the folders of the
// key list (each stands for every key under it) and the keys chosen one by
// one outside those folders.
struct KeyDeletionSelection {
    struct Folder {
        QString path;          // as the key list shows it, its components joined by the separator
        qsizetype keyCount = 0; // keys under it
        friend bool operator==(const Folder&, const Folder&) = default;
    };
    QList<Folder> folders;
    QList<QByteArray> keys;
};

// The line under the delete question that names what goes: each folder with
// its count, then the keys written as the console reads them back (bytes
// that are not text as \xNN), one a line; past the first few, how many more.
// QtCore only.
QString keyDeletionDetail(const KeyDeletionSelection& selection);

} // namespace dravo
