#pragma once

#include "browser/KeyContentHost.h"
#include "values/PagedCollection.h"

#include "runtime/Future.h"

namespace dravo {

// The commands of the set view: pages are SSCAN rounds (a search becomes the
// scan's MATCH pattern, so the server filters); rows have an empty name and
// the member as content. Changing a member is one server-side step: refused
// when the new member already exists, otherwise the new is added and the old
// removed together.
class SetKeyRequests : public PagedCollectionDelegate {
public:
    explicit SetKeyRequests(KeyContentContext context) : context_(std::move(context)) {}

    // The MATCH pattern of the search; none without a search.
    std::optional<QString> matchPattern;

    vantor::Future<std::optional<qint64>> contentLength() override;
    // The search becomes the MATCH pattern (the server filters).
    vantor::Future<Page> fetchPage(const PageRequest& request) override;
    // cursor: the server's scan cursor ("0" starts, and "0" back ends paging).
    vantor::Future<Page> fetchPage(const QString& cursor, qint64 count);
    // Replaces the member `row.content` by `member` in one step; refused when
    // `member` exists, and (a WriteConflict) when `row.content` is gone.
    vantor::Future<void> setContent(const Field& row, const QByteArray& member) override;
    vantor::Future<void> updateField(const Field& row, const Field& updated) override
    {
        return setContent(row, updated.content);
    }
    // The same step, expecting `row.content` as a refused change found it
    // ("1" present, "0" gone).
    vantor::Future<void> overwriteField(const Field& row, const Field& updated, const QByteArray& found) override;
    vantor::Future<void> deleteFields(const std::vector<Field>& rows, bool asked) override
    {
        return deleteRows(rows, asked);
    }
    // One SREM for all rows.
    vantor::Future<void> deleteRows(const std::vector<Field>& rows, bool asked = false);
    // SADD; an existing member is refused.
    vantor::Future<void> add(const QByteArray& member);

    static vantor::Result<Page> parsePage(const vantor::RESPValue& reply);

    void followRename(const QByteArray& newName) override { context_.name = newName; }
private:
    vantor::Future<void> changeMember(const QByteArray& member, const QByteArray& expected,
                                      const QByteArray& newMember);

    KeyContentContext context_;
};

} // namespace dravo
