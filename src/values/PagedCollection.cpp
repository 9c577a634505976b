/*
 * Tests collection rows against a search and turns the same search into a MATCH pattern for the
 * server. A Matcher holds the search text as UTF-8 and compares it with raw bytes, and the
 * SearchCriteria methods build a temporary one for a single test. The delegate defaults below let
 * a per-type view leave out the edits it does not offer.
 */
#include "values/PagedCollection.h"

#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "values/Glob.h"

namespace dravo {

SearchCriteria::Matcher::Matcher(const SearchCriteria& criteria)
    : target_(criteria.target), strategy_(criteria.strategy), needle_(criteria.text.toUtf8())
{
}

// Works on bytes, so case counts: "Ab" does not match "ab". Only the glob strategy leaves the
// switch and reaches Glob::match.
bool SearchCriteria::Matcher::matches(QByteArrayView bytes) const
{
    switch (strategy_) {
    case Strategy::contains:
        return bytes.contains(needle_);
    case Strategy::beginsWith:
        return bytes.startsWith(needle_);
    case Strategy::endsWith:
        return bytes.endsWith(needle_);
    case Strategy::matchesGlob:
        break;
    }
    // Byte for byte, as the server's MATCH.
    return Glob::match(needle_, bytes);
}

bool SearchCriteria::Matcher::matches(QByteArrayView name, QByteArrayView content) const
{
    switch (target_) {
    case Target::name:
        return matches(name);
    case Target::content:
        return matches(content);
    case Target::any:
        return matches(name) || matches(content);
    }
    return false;
}

// Converts the text on each call; a loop over many rows should hold one Matcher instead.
bool SearchCriteria::matches(const QByteArray& bytes) const
{
    return Matcher(*this).matches(bytes);
}

bool SearchCriteria::matches(const Field& row) const
{
    return Matcher(*this).matches(row.name, row.content);
}

QString scanMatchPattern(const SearchCriteria& criteria)
{
    const QString star = QStringLiteral("*");
    // The text is searched for as it is: what the server's MATCH reads as
    // a pattern is escaped.
    QString text;
    // Reserves for the usual case without escapes; each escaped character adds one more.
    text.reserve(criteria.text.size());
    for (const QChar c : criteria.text) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u'\\')
            text += u'\\';
        text += c;
    }
    // With the text "a*b", contains gives "*a\*b*" and beginsWith gives "a\*b*", while a glob goes
    // out as typed.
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

// SCAN cursors start at "0" and come back as "0" when the iteration is complete.
QString PagedCollectionDelegate::initialCursor(bool) const { return QStringLiteral("0"); }

} // namespace dravo
