#pragma once

#include "browser/KeyContentHost.h"
#include "values/PagedCollection.h"

namespace dravo {

// Reading the replies the collection views' request delegates get.

// The bytes of a string reply.
QByteArray replyBytes(const vantor::RESPValue& value);
bool isStringReply(const vantor::RESPValue& value);

// The rows of a flat list of string pairs (HSCAN, HGETALL, WITHSCORES):
// each pair's first item is the name and the second the content, or the
// other way round with `contentFirst` (a member before its score). None
// when the list has an odd number of items or one that is not a string.
std::optional<std::vector<Field>> fieldPairs(const vantor::RESPValue& list, bool contentFirst = false);

// A write refused because another client changed the row after it was
// shown: nothing was written. A WriteConflict (model/DravoError.h) with
// what the write's check found; `detail` replaces the usual text.
vantor::Error changedMeanwhile(const QString& title, QByteArray found, const QString& detail = {});

// The reply of a checked row write, {code} or {0, found}: the code (1
// written, 0 refused because the row changed, others the script's own;
// -1 for a reply of another shape) and what the check found.
struct CheckedWrite {
    qint64 code = -1;
    QByteArray found;
};
CheckedWrite checkedWrite(const vantor::RESPValue& reply);

// The collection's length from `command` (HLEN, LLEN, SCARD, ZCARD, XLEN)
// of the context's key; none when the reply is not an integer.
vantor::Future<std::optional<qint64>> collectionLength(const KeyContentContext& context, const QString& command);

} // namespace dravo
