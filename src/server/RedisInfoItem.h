#pragma once

#include <QList>
#include <QString>

namespace dravo {

// One field line of an INFO reply: the name before the first colon and
// everything after it. Either may be empty.
struct RedisInfoItem {
    QString key;
    QString value;

    friend bool operator==(const RedisInfoItem&, const RedisInfoItem&) = default;
};

// The field lines of an INFO reply in reply order. Every Unicode line break
// ends a line by itself (so CR LF leaves an empty line between them);
// section lines ("#…") and lines without a colon are skipped; nothing is
// trimmed. Stateless, any thread.
QList<RedisInfoItem> parseInfoReply(const QString& text);

} // namespace dravo
