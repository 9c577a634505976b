/*
 * Turns server replies into the rows, lengths and write codes that the collection views work with.
 * In fieldPairs, collectionLength and checkedWrite, a reply of another shape gives an empty
 * optional or the code -1, never a partial result, so callers test for that first.
 */
#include "values/CollectionReplies.h"

#include "model/DravoError.h"

#include <QCoreApplication>

namespace dravo {

using vantor::RESPValue;

QByteArray replyBytes(const RESPValue& value)
{
    const std::string_view bytes = value.bytesView();
    // Copies the bytes, so the result may outlive the reply.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

bool isStringReply(const RESPValue& value)
{
    return value.kind() == RESPValue::Kind::bulkString || value.kind() == RESPValue::Kind::simpleString;
}

std::optional<std::vector<Field>> fieldPairs(const RESPValue& list, bool contentFirst)
{
    const auto* items = list.array();
    // An empty list passes and gives an empty vector, which differs from none.
    if (!items || items->size() % 2 != 0)
        return std::nullopt;
    std::vector<Field> rows;
    rows.reserve(items->size() / 2);
    for (size_t i = 0; i < items->size(); i += 2) {
        const RESPValue& first = (*items)[i];
        const RESPValue& second = (*items)[i + 1];
        if (!isStringReply(first) || !isStringReply(second))
            return std::nullopt;
        // With contentFirst, the pair "alice", "3" becomes a row with the name "3" and the content
        // "alice".
        rows.push_back(contentFirst ? Field{replyBytes(second), replyBytes(first)}
                                    : Field{replyBytes(first), replyBytes(second)});
    }
    return rows;
}

vantor::Future<std::optional<qint64>> collectionLength(const KeyContentContext& context, const QString& command)
{
    // The context must have a connection, as redis is used without a test.
    return context.redis->send(command, {context.name}).map([](const RESPValue& reply) -> std::optional<qint64> {
        if (const auto n = reply.intValue())
            return qint64(*n);
        return std::nullopt;
    });
}

vantor::Error changedMeanwhile(const QString& title, QByteArray found, const QString& detail)
{
    const QString text = !detail.isEmpty() ? detail
                                           : QCoreApplication::translate("CollectionReplies",
                                                                         "The value was changed by someone else "
                                                                         "since it was shown, so nothing was "
                                                                         "written. Refresh to see its current "
                                                                         "content.");
    return WriteConflict{DravoError::operationFailed(title, text), std::move(found)};
}

CheckedWrite checkedWrite(const RESPValue& reply)
{
    const auto* parts = reply.array();
    const auto code = parts && !parts->empty() ? (*parts)[0].intValue() : std::nullopt;
    if (!code)
        return {};
    // {1} gives code 1 with nothing found; {0, "x"} gives code 0 and "x", which a caller can pass
    // on to changedMeanwhile.
    return {qint64(*code), parts->size() > 1 ? replyBytes((*parts)[1]) : QByteArray()};
}

} // namespace dravo
