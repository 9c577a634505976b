#pragma once

#include "browser/KeyContentHost.h"
#include "values/PagedCollection.h"

namespace dravo {

// The commands of the sorted-set view. Rows hold the score as the server
// wrote it (name) and the member (content). Pages are rank ranges (ZRANGE,
// ZREVRANGE when descending) that ask for one member more than the page to
// learn whether another page follows, sent with ZCARD so the count stays
// current. A search tests the member text. Scores typed by the user are
// read strictly; adding or renaming never overwrites an existing member.
class ZSetKeyRequests : public PagedCollectionDelegate {
public:
    explicit ZSetKeyRequests(KeyContentContext context);

    vantor::Future<std::optional<qint64>> contentLength() override;
    vantor::Future<Page> fetchPage(const PageRequest& request) override;
    // New member, same score, in one server-side step: refused when the new
    // member exists or the old one no longer has the score shown.
    vantor::Future<void> setContent(const Field& row, const QByteArray& member) override;
    // New score of the member, in one step: refused when another client
    // removed the member or changed its score since it was shown.
    vantor::Future<void> renameField(const Field& row, const QByteArray& score) override;
    vantor::Future<void> updateField(const Field& row, const Field& updated) override;
    // The same step, against the score a refused edit found ("" for none).
    vantor::Future<void> overwriteField(const Field& row, const Field& updated, const QByteArray& found) override;
    // One ZREM for all rows.
    vantor::Future<void> deleteFields(const std::vector<Field>& rows, bool asked) override;
    // ZADD NX of a new member; an existing member or a score that is not a
    // number is refused and nothing is sent.
    vantor::Future<void> addMember(const QString& score, const QByteArray& member);

    // A score as the user typed it: a decimal or exponent number, or
    // inf/-inf/+inf (any case); no blanks, no trailing text, no NaN. Gives
    // the text to send, none when it is not a score.
    static std::optional<QString> strictScore(const QString& text);
    // The rows of a WITHSCORES reply; none when its shape is wrong.
    static std::optional<std::vector<Field>> parseRange(const vantor::RESPValue& reply);

    void followRename(const QByteArray& newName) override { context_.name = newName; }
private:
    // Each checks first that `member` has the score `expected` ("": none).
    vantor::Future<void> replaceMember(const QByteArray& member, const QByteArray& expected, const QByteArray& score,
                                       const QByteArray& newMember);
    vantor::Future<void> changeScore(const QByteArray& member, const QByteArray& expected, const QByteArray& score);
    vantor::Future<void> update(const Field& row, const QByteArray& expected, const Field& updated);

    KeyContentContext context_;
};

} // namespace dravo
