#pragma once

#include "browser/KeyContentHost.h"
#include "values/PagedCollection.h"

#include "runtime/Future.h"

#include <QStringList>

#include <functional>

namespace dravo {

// The commands of the stream view: pages are XRANGE (oldest first) or
// XREVRANGE (newest first) windows after an exclusive id cursor, one entry
// more than asked to learn whether a page follows; rows carry the entry id
// as name and "field: value, field: value" as content. Entries are never
// edited, only deleted and added.
class StreamKeyRequests : public PagedCollectionDelegate {
public:
    // A client-side filter on an entry's text; empty keeps every entry.
    using RowFilter = std::function<bool(const QString& text)>;

    explicit StreamKeyRequests(KeyContentContext context) : context_(std::move(context)) {}

    // Read at each fetch of fetchPage(cursor, count).
    bool ascending = true;
    RowFilter filter;

    // "-" ascending, "+" descending: the first page's cursor and the one
    // that ends paging.
    QString initialCursor() const { return initialCursor(ascending); }
    QString initialCursor(bool ascending) const override
    {
        return ascending ? QStringLiteral("-") : QStringLiteral("+");
    }
    bool rowsEditable() const override { return false; }
    bool keepsEmptyKey() const override { return true; }

    vantor::Future<std::optional<qint64>> contentLength() override;
    // The search tests the entry text, whatever its target.
    vantor::Future<Page> fetchPage(const PageRequest& request) override;
    vantor::Future<Page> fetchPage(const QString& cursor, qint64 count);
    // Entries are never edited: these fail.
    vantor::Future<void> setContent(const Field& row, const QByteArray& content) override;
    vantor::Future<void> updateField(const Field& row, const Field& updated) override;
    vantor::Future<void> deleteFields(const std::vector<Field>& rows, bool asked) override
    {
        return deleteRows(rows, asked);
    }
    // One XDEL with every row's id.
    vantor::Future<void> deleteRows(const std::vector<Field>& rows, bool asked = false);
    // XADD key id line1 line2 …; the server judges the id and the lines.
    vantor::Future<void> addEntry(const QString& id, const QStringList& lines);

    struct Entry {
        QByteArray id;
        QString content;
    };
    static Entry parseEntry(const vantor::RESPValue& element);
    static vantor::Result<Page> parsePage(const vantor::RESPValue& reply, const QString& command, qint64 count,
                                               bool ascending, const RowFilter& filter);

    void followRename(const QByteArray& newName) override { context_.name = newName; }
private:
    KeyContentContext context_;
};

} // namespace dravo
