#include "values/PagedCollection.h"

#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "values/Glob.h"

namespace dravo {

bool SearchCriteria::matches(const QByteArray& bytes) const
{
    const QByteArray needle = text.toUtf8();
    switch (strategy) {
    case Strategy::contains:
        return bytes.contains(needle);
    case Strategy::beginsWith:
        return bytes.startsWith(needle);
    case Strategy::endsWith:
        return bytes.endsWith(needle);
    case Strategy::matchesGlob:
        break;
    }
    // Byte for byte, as the server's MATCH.
    return Glob::match(needle, bytes);
}

bool SearchCriteria::matches(const Field& row) const
{
    switch (target) {
    case Target::name:
        return matches(row.name);
    case Target::content:
        return matches(row.content);
    case Target::any:
        return matches(row.name) || matches(row.content);
    }
    return false;
}

QString scanMatchPattern(const SearchCriteria& criteria)
{
    const QString star = QStringLiteral("*");
    // The text is searched for as it is: what the server's MATCH reads as
    // a pattern is escaped.
    QString text;
    text.reserve(criteria.text.size());
    for (const QChar c : criteria.text) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u'\\')
            text += u'\\';
        text += c;
    }
    switch (criteria.strategy) {
    case SearchCriteria::Strategy::contains:
        return star + text + star;
    case SearchCriteria::Strategy::beginsWith:
        return text + star;
    case SearchCriteria::Strategy::endsWith:
        return star + text;
    case SearchCriteria::Strategy::matchesGlob:
        return criteria.text;
    }
    return criteria.text;
}

vantor::Future<void> PagedCollectionDelegate::renameField(const Field&, const QByteArray&)
{
    return vantor::makeFailedFuture<void>(MainThreadExecutor::shared(),
                                          DravoError::assertionFailed(QStringLiteral("Names cannot be edited")));
}

vantor::Future<void> PagedCollectionDelegate::overwriteField(const Field&, const Field&, const QByteArray&)
{
    return vantor::makeFailedFuture<void>(MainThreadExecutor::shared(),
                                          DravoError::assertionFailed(QStringLiteral("Rows cannot be overwritten")));
}

QString PagedCollectionDelegate::initialCursor(bool) const { return QStringLiteral("0"); }

} // namespace dravo
