#pragma once

#include "model/ContentRule.h"
#include "runtime/Future.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace dravo {

// One row of a collection value. What goes into each column is the per-type
// delegate's business: hash field and value, list index and element, score
// and member, stream entry id and entry, empty name and set member.
struct Field {
    QByteArray name;
    QByteArray content;
    friend bool operator==(const Field&, const Field&) = default;
};

// How the name column may be edited.
struct NameColumnBehavior {
    enum class Kind {
        editAsData,   // in the single value sheet; `title` labels its field
        editAsDouble, // in the numeric field editor; `title` + ":" is its label
        readOnly,
        hidden,
    };
    Kind kind = Kind::readOnly;
    QString title;

    static NameColumnBehavior editAsData(QString title) { return {Kind::editAsData, std::move(title)}; }
    static NameColumnBehavior editAsDouble(QString title) { return {Kind::editAsDouble, std::move(title)}; }
    static NameColumnBehavior readOnly() { return {Kind::readOnly, {}}; }
    static NameColumnBehavior hidden() { return {Kind::hidden, {}}; }
    bool editable() const { return kind == Kind::editAsData || kind == Kind::editAsDouble; }
};

// supported: the name column sorts and starts sorted ascending; mixed: it
// sorts but starts unsorted (the first header click sorts ascending).
enum class SortingBehavior { supported, unsupported, mixed };

// The active filter of the search bar.
struct SearchCriteria {
    enum class Target { name = 0, content = 1, any = 2 };
    enum class Strategy { contains = 0, beginsWith = 1, endsWith = 2, matchesGlob = 3 };
    Target target = Target::name;
    Strategy strategy = Strategy::contains;
    QString text;
    friend bool operator==(const SearchCriteria&, const SearchCriteria&) = default;

    // Whether `bytes` (as the display text of UTF-8, or Latin-1 for other
    // bytes) matches the text by this strategy; a glob that does not
    // compile matches nothing.
    bool matches(const QByteArray& bytes) const;
    // Name and content by the target.
    bool matches(const Field& row) const;

    // The same tests for many rows: the text's UTF-8 is made once.
    class Matcher {
    public:
        explicit Matcher(const SearchCriteria& criteria);
        bool matches(QByteArrayView bytes) const;
        bool matches(QByteArrayView name, QByteArrayView content) const;

    private:
        Target target_;
        Strategy strategy_;
        QByteArray needle_;
    };
};

// The MATCH pattern of a SCAN-family command for a search: "*t*", "t*",
// "*t" or the glob as typed. The text is not escaped, so "*", "?" and "["
// keep their glob meaning on the server; views that need a literal match
// filter the rows again with SearchCriteria::matches.
QString scanMatchPattern(const SearchCriteria& criteria);

// One page request. Everything a delegate needs is in it, so a page is a
// function of its request and a reply can be matched to the state it was
// asked for.
struct PageRequest {
    QString cursor;
    int count = 100; // the COUNT hint (rows wanted for ranges)
    bool ascending = true;
    // False while a view whose sorting is mixed has not been sorted yet.
    bool sorted = true;
    std::optional<SearchCriteria> search;
};

struct Page {
    QString nextCursor;
    std::vector<Field> rows;
    // The collection's length when the delegate read it with the page
    // (lists, sorted sets, streams); none keeps the known length.
    std::optional<qint64> length;
};

// What the paged collection asks of a per-type view. Futures complete on
// the connection's event loop; the model hops to the main thread itself.
// Replies are converted to rows on the event loop, never on the main thread.
class PagedCollectionDelegate {
public:
    virtual ~PagedCollectionDelegate() = default;

    virtual vantor::Future<std::optional<qint64>> contentLength() = 0;
    // The rows after `request.cursor`; a next cursor equal to
    // initialCursor() ends the collection.
    virtual vantor::Future<Page> fetchPage(const PageRequest& request) = 0;
    // Replaces the content of `row`.
    virtual vantor::Future<void> setContent(const Field& row, const QByteArray& content) = 0;
    // Renames `row`; only called for an editable name column.
    virtual vantor::Future<void> renameField(const Field& row, const QByteArray& name);
    // Saves a row edited in the sidebar: `row` as shown becomes `updated`.
    virtual vantor::Future<void> updateField(const Field& row, const Field& updated) = 0;
    // A write of a row that another client changed since it was shown
    // writes nothing and fails with a WriteConflict (model/DravoError.h),
    // whose `found` is what its check met. This writes `updated` as that
    // write would have, checking against `found` instead of `row`; a
    // further change fails with a new WriteConflict. Only delegates whose
    // writes report conflicts have it.
    virtual vantor::Future<void> overwriteField(const Field& row, const Field& updated, const QByteArray& found);
    // Deletes the rows; asks at most once (alert mode) for all of them, and
    // not at all when `asked`: the user agreed to the action's own question,
    // which named the rows.
    virtual vantor::Future<void> deleteFields(const std::vector<Field>& rows, bool asked) = 0;

    // The cursor of the first page, which also marks the end.
    virtual QString initialCursor(bool ascending) const;
    virtual bool rowsEditable() const { return true; }
    // Whether the key stays once its last row is deleted (a stream does);
    // the other collections go with their last row.
    virtual bool keepsEmptyKey() const { return false; }
    // The key was renamed: later commands go to the new name.
    virtual void followRename(const QByteArray& newName) = 0;
};

} // namespace dravo
