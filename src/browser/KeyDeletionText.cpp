#include "browser/KeyDeletionText.h"

#include "model/CommandText.h"

#include <QCoreApplication>
#include <QStringList>

namespace dravo {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("KeyDeletion", text);
}

// Lines named before the rest is counted: a question stays readable.
constexpr qsizetype namedLines = 8;
// A name longer than this is cut in the middle: a key of a megabyte does
// not make a question of a megabyte.
constexpr qsizetype longestName = 120;

QString shortened(const QString& text)
{
    if (text.size() <= longestName)
        return text;
    qsizetype head = longestName * 2 / 3;
    qsizetype tail = longestName - head - 1;
    // Never half a character.
    if (text.at(head - 1).isHighSurrogate())
        --head;
    if (text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

} // namespace

QString keyDeletionDetail(const KeyDeletionSelection& selection)
{
    QStringList lines;
    const qsizetype total = selection.folders.size() + selection.keys.size();
    // With one line too many, that line names the rest instead.
    const qsizetype shown = total > namedLines ? namedLines - 1 : total;
    for (const auto& folder : selection.folders) {
        if (lines.size() == shown)
            break;
        lines << (folder.keyCount == 1 ? tr("Folder “%1” and the key in it").arg(shortened(folder.path))
                                       : tr("Folder “%1” and the %2 keys in it")
                                             .arg(shortened(folder.path), QString::number(folder.keyCount)));
    }
    for (const QByteArray& key : selection.keys) {
        if (lines.size() == shown)
            break;
        lines << shortened(consoleArgumentText(key));
    }
    if (const qsizetype rest = total - lines.size(); rest > 0)
        lines << tr("and %1 more").arg(rest);
    return lines.join(QLatin1Char('\n'));
}

} // namespace dravo
