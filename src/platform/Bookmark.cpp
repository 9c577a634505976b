/*
 * Stores a file reference as its absolute path in UTF-8 and turns it back into a URL, checking the
 * data and then the file. Of the three outcomes, resolve gives only success or error.
 */
#include "platform/Bookmark.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace dravo {

QUrl BookmarkResolveResult::url() const {
    if (const auto* s = std::get_if<Success>(&value_)) return s->url;
    if (const auto* s = std::get_if<Stale>(&value_)) return s->url;
    return {};
}

BookmarkError BookmarkResolveResult::error() const {
    if (const auto* e = std::get_if<BookmarkError>(&value_)) return *e;
    return {};
}

Bookmark Bookmark::fromFilePath(const QString& path) {
    return Bookmark(QFileInfo(path).absoluteFilePath().toUtf8());
}

BookmarkResolveResult Bookmark::resolve() const {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Assigning to a QString runs the decoding; hasError below means something only after that.
    const QString path = decoder.decode(data_);
    // A relative path is refused because it would depend on the working directory.
    if (decoder.hasError() || path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
        return BookmarkResolveResult::error({QStringLiteral("The bookmark data is not a file reference.")});
    if (!QFileInfo::exists(path))
        return BookmarkResolveResult::error({QStringLiteral("The file \"%1\" does not exist.").arg(path)});
    return BookmarkResolveResult::success(QUrl::fromLocalFile(path));
}

}  // namespace dravo
