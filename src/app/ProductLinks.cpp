/*
 * Builds each web address by appending a path to one base string; a documentation page name has to
 * bring its own leading slash, since none is added.
 */
#include "app/ProductLinks.h"

namespace dravo::ProductLinks {

namespace {

const QString site = QStringLiteral("https://dravo.app");

} // namespace

QUrl documentation(const QString& page)
{
    return QUrl(site + QStringLiteral("/docs") + page);
}

QUrl termsOfUse()
{
    return QUrl(site + QStringLiteral("/terms"));
}

QUrl privacyPolicy()
{
    return QUrl(site + QStringLiteral("/privacy"));
}

} // namespace dravo::ProductLinks
