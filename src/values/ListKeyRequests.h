#pragma once

#include "browser/KeyContentHost.h"
#include "values/PagedCollection.h"

#include "runtime/Future.h"

#include <functional>

namespace dravo {

// The commands of the list view. Pages are LRANGE windows counted from the
// head (ascending) or the tail (descending), one element more than asked to
// learn whether a page follows; rows carry the element's head index as name.
// Writes by index check on the server, in the same step, that the element is
// still the one the user saw, so a push by another client between reading
// and writing makes the write refuse instead of hitting a neighbour.
class ListKeyRequests : public PagedCollectionDelegate {
public:
    // A client-side filter on an element's text; empty keeps every element.
    using RowFilter = std::function<bool(const QString& text)>;

    explicit ListKeyRequests(KeyContentContext context) : context_(std::move(context)) {}

    // Read at each fetch of fetchPage(cursor, count).
    bool ascending = true;
    RowFilter filter;

    vantor::Future<std::optional<qint64>> contentLength() override;
    // Lists filter on the element only, whatever the search's target.
    vantor::Future<Page> fetchPage(const PageRequest& request) override;
    // cursor: how many elements lie before the page ("0" and anything that
    // is not a number: the first page); the next cursor "0" ends paging.
    vantor::Future<Page> fetchPage(const QString& cursor, qint64 count);
    // Replaces the element of `row` (name: its index, content: what the user
    // saw) when it still holds that content; else fails with "The list has
    // changed" and writes nothing.
    vantor::Future<void> setContent(const Field& row, const QByteArray& content) override;
    vantor::Future<void> updateField(const Field& row, const Field& updated) override
    {
        return setContent(row, updated.content);
    }
    vantor::Future<void> deleteFields(const std::vector<Field>& rows, bool asked) override
    {
        return deleteRows(rows, asked);
    }
    // Removes the rows in one step: all of them when each index still holds
    // what the user saw, none otherwise.
    vantor::Future<void> deleteRows(const std::vector<Field>& rows, bool asked = false);
    // RPUSH (tail) or LPUSH (head).
    vantor::Future<void> push(bool tail, const QByteArray& content);

    // LRANGE bounds of a page.
    static std::pair<qint64, qint64> range(qint64 start, qint64 count, bool ascending);
    static qint64 cursorStart(const QString& cursor);
    // One LRANGE reply as a page (length: the LLEN reply, 0 when unknown).
    static vantor::Result<Page> parsePage(const vantor::RESPValue& reply, qint64 start, qint64 count,
                                               std::optional<qint64> length, bool ascending, const RowFilter& filter);
    // A text no element is expected to hold: "__deletedByDravo(", the time
    // and ten random letters or digits.
    static QString deletionMarker();

    static QString listChangedTitle();
    static QString listChangedText();

    void followRename(const QByteArray& newName) override { context_.name = newName; }
private:
    KeyContentContext context_;
};

} // namespace dravo
