#pragma once

#include <QString>
#include <QUrl>

namespace dravo {

// The product's web pages. One place, so that moving the site is one edit.
namespace ProductLinks {

// The documentation site, or one of its pages ("/custom-encoders").
QUrl documentation(const QString& page = {});
QUrl termsOfUse();
QUrl privacyPolicy();

} // namespace ProductLinks
} // namespace dravo
