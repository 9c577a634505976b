/*
 * Builds the confirmation text for deleting rows. Each name goes through `nameText`, which quotes
 * and shortens it. One name gets a sentence of its own, while several are joined into a list and
 * shown with their full count.
 */
#include "values/RowDeletionQuestion.h"

#include "model/CommandText.h"

#include <QCoreApplication>
#include <QStringList>

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("RowDeletionQuestion", text); }

// Names shown before "and N more".
constexpr std::size_t shownNames = 7;
// Characters of one name's text, quotes included, before it is cut.
constexpr qsizetype longestName = 60;

// Indexes and entry IDs are left to `consoleArgumentText` without forced quotes. A cut leaves room
// for the ellipsis and the closing quote: a quoted text of 80 characters keeps its first 58, which
// makes 60 with both added.
QString nameText(RowNaming naming, const QByteArray& name)
{
    const bool quoted = naming == RowNaming::field || naming == RowNaming::member;
    QString text = consoleArgumentText(name, quoted);
    if (text.size() <= longestName)
        return text;
    qsizetype cut = longestName - 2;
    // The cut would fall between the halves of a surrogate pair, so the whole character is
    // dropped.
    if (text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…") + (quoted ? QStringLiteral("\"") : QString());
}

} // namespace

// Callers should pass at least one name, since with none the text counts 0 and lists nothing.
QString deleteRowsQuestion(RowNaming naming, const std::vector<QByteArray>& names)
{
    if (names.size() == 1) {
        const QString name = nameText(naming, names.front());
        switch (naming) {
        case RowNaming::field: return tr("Are you sure you want to delete the field %1?").arg(name);
        case RowNaming::member: return tr("Are you sure you want to delete the member %1?").arg(name);
        case RowNaming::index: return tr("Are you sure you want to delete the element at index %1?").arg(name);
        case RowNaming::entryId: return tr("Are you sure you want to delete the entry %1?").arg(name);
        }
    }
    QStringList shown;
    for (std::size_t i = 0; i < names.size() && i < shownNames; ++i)
        shown << nameText(naming, names[i]);
    QString list;
    // Nine names show the first seven "and 2 more"; exactly seven are all shown, the last one
    // after "and".
    if (names.size() > shownNames) {
        list = tr("%1 and %2 more")
                   .arg(shown.join(QStringLiteral(", ")), QString::number(names.size() - shownNames));
    } else if (!shown.isEmpty()) {
        // Three names a, b, c become "a, b and c".
        const QString last = shown.takeLast();
        list = shown.isEmpty() ? last : tr("%1 and %2").arg(shown.join(QStringLiteral(", ")), last);
    }
    // Both at once: a name may hold "%1".
    const QString count = QString::number(names.size());
    switch (naming) {
    case RowNaming::field: return tr("Are you sure you want to delete these %1 fields: %2?").arg(count, list);
    case RowNaming::member: return tr("Are you sure you want to delete these %1 members: %2?").arg(count, list);
    case RowNaming::index:
        return tr("Are you sure you want to delete the %1 elements at indexes %2?").arg(count, list);
    case RowNaming::entryId: return tr("Are you sure you want to delete these %1 entries: %2?").arg(count, list);
    }
    return {};
}

} // namespace dravo
