#pragma once

#include "model/Alert.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vantor {
class Error;
class RedisError;
} // namespace vantor

namespace dravo {

// The application's own error: every layer above the Redis client reports
// failures through it, and views turn it into an alert.
class DravoError {
public:
    enum class Kind {
        operationFailed,
        assertionFailed,
        redisError,
        generalError,
        error,
        userCanceled,
        invalidRedisResponse,
    };

    static DravoError operationFailed(QString title, QString detail);
    static DravoError assertionFailed(QString text);
    // `message` is the server error's full message, "(Redis) " included.
    static DravoError redisError(QString message);
    static DravoError generalError(QString text);
    // Any other error, kept as its description.
    static DravoError error(QString description);
    static DravoError userCanceled();
    static DravoError invalidRedisResponse();

    // Any error as a DravoError: a server error reply becomes redisError, a
    // DravoError stays as it is, a WriteConflict is its error, anything else
    // becomes `error` with its text.
    static DravoError wrap(const DravoError& error) { return error; }
    static DravoError wrap(const vantor::Error& error);
    static DravoError wrap(const vantor::RedisError& error);
    static DravoError wrap(const std::exception& exception);

    Kind kind() const { return kind_; }
    bool isUserCanceled() const { return kind_ == Kind::userCanceled; }

    // operationFailed: title; assertionFailed/generalError: the text;
    // redisError: the message; error: the description.
    const QString& primaryText() const { return first_; }
    // operationFailed only: the detail.
    const QString& detail() const { return second_; }

    QString errorDescription() const;
    // The text form that lets a DravoError travel inside a failed future.
    std::string message() const { return errorDescription().toStdString(); }

    // No alert for userCanceled: a cancellation is never shown.
    std::optional<Alert> makeAlert() const;

    // Turns "(Redis) NOPERM <explanation>" into ("No Permission", explanation
    // with its first character upper-cased).
    static std::optional<std::pair<QString, QString>> noPermissionText(const QString& message);

    friend bool operator==(const DravoError&, const DravoError&) = default;

private:
    DravoError(Kind kind, QString first = {}, QString second = {})
        : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

    Kind kind_;
    QString first_;
    QString second_;
};

// A write that wrote nothing because another client changed what it was to
// change since the user saw it. `found` is what the write's check met, in
// the writer's own terms, so that a write over it that the user agrees to
// can check against it in turn. Wherever nobody asks the user, it is
// `error` (DravoError::wrap gives that).
struct WriteConflict {
    DravoError error;
    QByteArray found;
    std::string message() const { return error.message(); }
};

} // namespace dravo
