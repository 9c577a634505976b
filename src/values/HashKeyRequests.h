#pragma once

#include "browser/KeyContentHost.h"
#include "values/PagedCollection.h"

#include <memory>
#include <mutex>

namespace dravo {

// The commands of the hash view. Unsorted, pages are HSCAN rounds (a name
// search adds MATCH, and the rows are tested again literally, since the
// search text's "*", "?" and "[" are glob characters to the server). Sorted
// by name, the first page loads the hash once with HGETALL, keeps the rows
// that pass the search in compact form and sorts them by collation keys on
// Qt's thread pool; later pages are cut from that copy ("0", "1", … page
// numbers as cursors). Values and names
// travel as bytes; HSET keeps the key's TTL.
class HashKeyRequests : public PagedCollectionDelegate {
public:
    explicit HashKeyRequests(KeyContentContext context, int pageSize);

    vantor::Future<std::optional<qint64>> contentLength() override;
    vantor::Future<Page> fetchPage(const PageRequest& request) override;
    // updateField with the row's own name.
    vantor::Future<void> setContent(const Field& row, const QByteArray& content) override;
    // updateField with the row's own value.
    vantor::Future<void> renameField(const Field& row, const QByteArray& name) override;
    // One server-side step (one confirmation), refused when the field no
    // longer holds the value shown: same name, HSET; new name, HSETNX
    // (refused when the name exists) then HDEL of the old one.
    vantor::Future<void> updateField(const Field& row, const Field& updated) override;
    // The same step, against the SHA-1 of the value a refused edit found.
    vantor::Future<void> overwriteField(const Field& row, const Field& updated, const QByteArray& found) override;
    // One HDEL for all rows.
    vantor::Future<void> deleteFields(const std::vector<Field>& rows, bool asked) override;
    // HSETNX; an existing field is refused.
    vantor::Future<void> addField(const QString& field, const QByteArray& value);

    ~HashKeyRequests() override;

    // The rows of an HSCAN or HGETALL reply; none when its shape is wrong.
    static std::optional<std::vector<Field>> parsePairs(const vantor::RESPValue& list);
    // Sorted stably by the names' display texts, case-insensitively by the
    // locale's collation.
    static void sortByName(std::vector<Field>& rows, bool ascending);

    // Rows held compactly: the names and values back to back in one block
    // of bytes, a row an offset and two sizes (a million fields are a few
    // blocks, made and freed in a few steps).
    struct CompactRows {
        struct Row {
            quint64 offset = 0;
            quint32 nameSize = 0;
            quint32 contentSize = 0;
        };
        QByteArray bytes;
        std::vector<Row> rows;

        QByteArrayView name(const Row& row) const { return {bytes.constData() + row.offset, row.nameSize}; }
        QByteArrayView content(const Row& row) const
        {
            return {bytes.constData() + row.offset + row.nameSize, row.contentSize};
        }
        Field field(const Row& row) const { return {name(row).toByteArray(), content(row).toByteArray()}; }
    };
    // The pairs of an HGETALL reply that pass the search, compact; none
    // when the reply's shape is wrong.
    static std::optional<CompactRows> compactPairs(const vantor::RESPValue& list,
                                                   const std::optional<SearchCriteria>& search);
    // The rows put in the order of sortByName.
    static void sortByName(CompactRows& rows, bool ascending);

    void followRename(const QByteArray& newName) override { context_.name = newName; }
private:
    struct SortedCopy {
        bool ascending = true;
        std::optional<SearchCriteria> search;
        CompactRows rows;
    };
    // `expected`: the value shown, or with `digest` the SHA-1 a refused
    // edit found ("" for no field).
    vantor::Future<void> sendUpdate(const QByteArray& name, const QByteArray& expected, bool digest,
                                    const Field& updated);
    vantor::Future<Page> scanPage(const PageRequest& request);
    vantor::Future<Page> sortedPage(const PageRequest& request);
    // Written when a first page is sorted, read when a later page is cut;
    // shared with replies that may outlive the view.
    struct Cache {
        std::mutex mutex;
        std::shared_ptr<const SortedCopy> copy;
        // Sorts started, and the one whose copy is held.
        quint64 issued = 0;
        quint64 stored = 0;
    };
    static Page cut(const SortedCopy& copy, qint64 page, int pageSize);

    KeyContentContext context_;
    int pageSize_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

} // namespace dravo
