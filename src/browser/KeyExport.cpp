/*
 * Turns a key's value into the bytes of an export file, suggests a name for that file and saves
 * it. A caller takes the command for the key's type, runs it, then hands the same type and the
 * reply to the conversion; the two must match, since the type alone tells that a flat reply holds
 * pairs. The functions share no state, and repaired text is reported through a flag handed down
 * the recursion.
 */
#include "browser/KeyExport.h"

#include "model/DisplayHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace dravo {

using vantor::RESPValue;

std::optional<KeyExportCommand> jsonExportCommand(std::optional<RedisKeyType> type, const QByteArray& name)
{
    if (!type)
        return std::nullopt;
    const RedisArg key = RedisArg::data(name);
    switch (*type) {
    case RedisKeyType::list:
        // Index -1 is the last element, so 0 to -1 reads the whole list.
        return KeyExportCommand{QStringLiteral("LRANGE"), {key, RedisArg::int64(0), RedisArg::int64(-1)}};
    case RedisKeyType::hash:
        return KeyExportCommand{QStringLiteral("HGETALL"), {key}};
    case RedisKeyType::set:
        return KeyExportCommand{QStringLiteral("SMEMBERS"), {key}};
    case RedisKeyType::zset:
        // WITHSCORES makes the reply alternate member and score, which jsonExportData steps
        // through two at a time.
        return KeyExportCommand{QStringLiteral("ZRANGE"),
                                {key, RedisArg::int64(0), RedisArg::int64(-1), RedisArg::str("WITHSCORES")}};
    case RedisKeyType::rejson:
        return KeyExportCommand{QStringLiteral("JSON.GET"), {key}};
    default:
        return std::nullopt;
    }
}

namespace {

QString textOf(const RESPValue& value, bool* lossy)
{
    if (value.kind() == RESPValue::Kind::bulkString || value.kind() == RESPValue::Kind::simpleString) {
        const std::string_view bytes = value.bytesView();
        // The flag is raised here and not lowered, so one flag can gather the result of many
        // calls. fromUtf8 puts a replacement character where bytes do not decode.
        if (lossy && !isValidUtf8(bytes))
            *lossy = true;
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    return QString::fromStdString(value.string().value_or(std::string()));
}

QByteArray writeJson(const QJsonDocument& document)
{
    return document.toJson(QJsonDocument::Indented);
}

} // namespace

std::optional<QJsonValue> jsonObject(const RESPValue& value, bool* lossy)
{
    if (value.isNull())
        return std::nullopt;
    if (const auto* elements = value.array()) {
        QJsonArray array;
        for (const RESPValue& element : *elements) {
            auto converted = jsonObject(element, lossy);
            // A null keeps its place in the array, so the elements after it do not shift.
            array.append(converted ? *converted : QJsonValue(QJsonValue::Null));
        }
        return QJsonValue(array);
    }
    return QJsonValue(textOf(value, lossy));
}

JsonExportData jsonExportData(std::optional<RedisKeyType> type, const RESPValue& reply)
{
    JsonExportData out;
    const auto* elements = reply.array();
    if (type == RedisKeyType::hash && elements) {
        QJsonObject object;
        bool named = true;
        for (std::size_t i = 0; i < elements->size() && named; i += 2) {
            const RESPValue& field = (*elements)[i];
            // The min keeps an odd reply in bounds: with 3 elements, i = 2 gives min(3, 2) = 2,
            // and the last element is paired with itself.
            const RESPValue& value = (*elements)[std::min(i + 1, elements->size() - 1)];
            if (!field.string()) {
                named = false;
                break;
            }
            if (auto converted = jsonObject(value, &out.lossy))
                object.insert(textOf(field, &out.lossy), *converted);
        }
        if (named) {
            out.data = writeJson(QJsonDocument(object));
            return out;
        }
        // A field without text ends the pairing, and the whole reply goes out as a plain array
        // below. That pass visits the elements again and sets the flag by itself.
        out.lossy = false;
    } else if (type == RedisKeyType::zset && elements) {
        QJsonArray array;
        for (std::size_t i = 0; i < elements->size(); i += 2) {
            const RESPValue& member = (*elements)[i];
            const RESPValue& score = (*elements)[std::min(i + 1, elements->size() - 1)];
            const auto scoreText = score.string();
            // An entry without a score or with a null member is left out; the rest are kept in the
            // server's order.
            if (!scoreText)
                continue;
            auto content = jsonObject(member, &out.lossy);
            if (!content)
                continue;
            QJsonObject entry;
            entry.insert(QStringLiteral("content"), *content);
            entry.insert(QStringLiteral("score"), QString::fromStdString(*scoreText));
            array.append(entry);
        }
        out.data = writeJson(QJsonDocument(array));
        return out;
    } else if (type == RedisKeyType::rejson) {
        // The server's bytes are already JSON, so they are not parsed or reformatted.
        if (auto bytes = reply.data()) {
            out.data = QByteArray(bytes->data(), qsizetype(bytes->size()));
            return out;
        }
    }
    // A reply that converts to a single text rather than an array leaves the data unset.
    auto converted = jsonObject(reply, &out.lossy);
    if (converted && converted->isArray())
        out.data = writeJson(QJsonDocument(converted->toArray()));
    else if (converted && converted->isObject())
        out.data = writeJson(QJsonDocument(converted->toObject()));
    return out;
}

QString sanitizedFileName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += u'_';
        else
            out += c;
    }
    if (out == QStringLiteral(".") || out == QStringLiteral(".."))
        return QString();
    // At most 255 bytes, cut before a whole character.
    while (out.toUtf8().size() > 255) {
        // A character outside the basic plane is two UTF-16 units; once its low half is gone, the
        // high half must go too.
        out.chop(1);
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
    }
    return out;
}

QString defaultExportFileName(const QByteArray& keyName, bool json)
{
    const QString fallback = QStringLiteral("DravoExport.json");
    if (!isValidUtf8(keyName))
        return json ? fallback : QString();
    if (!json)
        return sanitizedFileName(QString::fromUtf8(keyName));
    // The suffix takes 5 bytes, so the base keeps at most 250: a name of 255 ASCII characters
    // loses its last 5.
    const QString suffix = QStringLiteral(".json");
    QString base = sanitizedFileName(QString::fromUtf8(keyName));
    // Room for the suffix inside the 255 bytes.
    while (!base.isEmpty() && (base + suffix).toUtf8().size() > 255) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return base.isEmpty() ? fallback : base + suffix;
}

std::optional<QString> writeExportFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure before
    // that leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        // Copied before the cancel, so the text returned is that of the failed write.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace dravo
