#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <variant>

namespace dravo {

// Why resolving a bookmark failed; the caller reports it in its own words.
struct BookmarkError {
    QString message;
};

// Outcome of resolving a bookmark: success, stale (resolved but outdated) or
// an error. Readers of TLS material and SSH files treat stale like an error.
class BookmarkResolveResult {
  public:
    struct Success {
        QUrl url;
    };
    struct Stale {
        QUrl url;
    };

    static BookmarkResolveResult success(QUrl url) { return BookmarkResolveResult(Success{std::move(url)}); }
    static BookmarkResolveResult stale(QUrl url) { return BookmarkResolveResult(Stale{std::move(url)}); }
    static BookmarkResolveResult error(BookmarkError error) {
        return BookmarkResolveResult(std::move(error));
    }

    bool isSuccess() const { return std::holds_alternative<Success>(value_); }
    bool isStale() const { return std::holds_alternative<Stale>(value_); }
    bool isError() const { return std::holds_alternative<BookmarkError>(value_); }
    // The resolved URL for success and stale; empty for an error.
    QUrl url() const;
    // The error for the error case; an empty error otherwise.
    BookmarkError error() const;

  private:
    using Value = std::variant<Success, Stale, BookmarkError>;
    explicit BookmarkResolveResult(Value value) : value_(std::move(value)) {}
    Value value_;
};

// A remembered reference to a file the user chose. On Linux there is no
// sandbox: the data is the file's absolute path as UTF-8 text, and resolving
// checks that the file is still there.
class Bookmark {
  public:
    explicit Bookmark(QByteArray data) : data_(std::move(data)) {}

    // The bookmark of a local file; the path is made absolute.
    static Bookmark fromFilePath(const QString& path);

    const QByteArray& data() const { return data_; }

    BookmarkResolveResult resolve() const;

    // Kept so callers pair access the same way everywhere; Linux needs no step.
    static bool startAccessing(const QUrl&) { return true; }
    static void stopAccessing(const QUrl&) {}

    friend bool operator==(const Bookmark& a, const Bookmark& b) { return a.data_ == b.data_; }

  private:
    QByteArray data_;
};

}  // namespace dravo
