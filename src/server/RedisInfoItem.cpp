/*
 * Splits the text of an INFO reply at its line breaks and turns each line with a colon into a key
 * and value.
 */
#include "server/RedisInfoItem.h"

#include "server/LineBreaks.h"

namespace dravo {

namespace {

void appendField(QStringView line, QList<RedisInfoItem>& items)
{
    if (line.startsWith(u'#'))
        return;
    // The first colon splits: a:b:c gives key a and value b:c.
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0)
        return;
    items.append({line.left(colon).toString(), line.mid(colon + 1).toString()});
}

} // namespace

QList<RedisInfoItem> parseInfoReply(const QString& text)
{
    QList<RedisInfoItem> items;
    const QStringView all(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (isLineBreak(all[i])) {
            appendField(all.mid(start, i - start), items);
            start = i + 1;
        }
    }
    // Text after the last break counts as a line; if empty, it adds nothing.
    appendField(all.mid(start), items);
    return items;
}

} // namespace dravo
