#pragma once

#include "browser/KeyContentHost.h"
#include "model/ContentRule.h"
#include "runtime/Future.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace dravo {

// A sheet's save callback: the future of the command it started (no future:
// nothing was sent). The sheet closes when the future succeeds, and stays
// open with what the user typed, showing the error, when it fails.
using SheetFuture = std::optional<vantor::Future<void>>;

// The single value sheet: one value field, edited or entered.
struct SingleValueSheetRequest {
    QWidget* parent = nullptr;
    QString label; // shown with ":" appended
    QString configId;
    ContentRulePtr rule;
    std::optional<QByteArray> start; // none: an empty value
    std::function<SheetFuture(const QByteArray& value)> callback;
    KeyContentContext key; // what the sheet writes: its outcome is told over the window once it has gone
};

// The add-row sheets: a value field under one extra input.
struct AddRowInput {
    QString text;      // the hash field name or the score, exactly as typed
    int choice = 0;    // the list sheet: 0 tail (RPUSH), 1 head (LPUSH)
    QByteArray value;  // the value, encoded by the chosen encoder
};
struct AddRowSheetRequest {
    enum class Kind { hash, list, sortedSet };
    Kind kind = Kind::hash;
    QWidget* parent = nullptr;
    QString configId;
    ContentRulePtr rule;
    std::function<SheetFuture(const AddRowInput& input)> callback;
    KeyContentContext key;
};

// The stream entry sheet: an id ("*" when left empty) and the lines
// field, value, field, value … with empty lines dropped.
struct StreamEntrySheetRequest {
    QWidget* parent = nullptr;
    std::function<SheetFuture(const QString& entryId, const QStringList& lines)> callback;
    KeyContentContext key;
};

// How the collection views open the key sheets, which live in a layer
// above them: the program installs the real sheets, tests their own.
struct CollectionSheets {
    std::function<void(SingleValueSheetRequest)> openSingleValue;
    std::function<void(AddRowSheetRequest)> openAddRow;
    std::function<void(StreamEntrySheetRequest)> openStreamEntry;

    // The sheets of this process; empty functions until installed.
    static CollectionSheets& shared();
};

} // namespace dravo
