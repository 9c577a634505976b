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
    // Compiled once per thread and pattern: filtering a page calls this per row.
    thread_local std::optional<Glob> glob;
    if (!glob || glob->pattern() != text)
        glob.emplace(text);
    return glob->matches(QString::fromUtf8(bytes));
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
    switch (criteria.strategy) {
    case SearchCriteria::Strategy::contains:
        return star + criteria.text + star;
    case SearchCriteria::Strategy::beginsWith:
        return criteria.text + star;
    case SearchCriteria::Strategy::endsWith:
        return star + criteria.text;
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

QString PagedCollectionDelegate::initialCursor(bool) const { return QStringLiteral("0"); }

} // namespace dravo
