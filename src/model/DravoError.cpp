/*
 * Builds the application's error values and turns them into text and alerts. The factories fix a
 * kind and up to two strings; the wrap overloads bring foreign errors into that form and keep
 * Redis errors apart from the rest. errorDescription() flattens the strings into one, while
 * makeAlert() keeps title and detail separate and passes Redis messages through noPermissionText()
 * first.
 */
#include "model/DravoError.h"

#include "model/Alert.h"
#include "protocol/RedisError.h"
#include "runtime/Error.h"

#include <QCoreApplication>

namespace dravo {

DravoError DravoError::operationFailed(QString title, QString detail)
{
    return DravoError(Kind::operationFailed, std::move(title), std::move(detail));
}

DravoError DravoError::assertionFailed(QString text)
{
    return DravoError(Kind::assertionFailed, std::move(text));
}

DravoError DravoError::redisError(QString message)
{
    return DravoError(Kind::redisError, std::move(message));
}

DravoError DravoError::generalError(QString text)
{
    return DravoError(Kind::generalError, std::move(text));
}

DravoError DravoError::error(QString description)
{
    return DravoError(Kind::error, std::move(description));
}

DravoError DravoError::userCanceled()
{
    return DravoError(Kind::userCanceled);
}

// Carries no text; errorDescription() supplies the translated wording when it is asked for.
DravoError DravoError::invalidRedisResponse()
{
    return DravoError(Kind::invalidRedisResponse);
}

DravoError DravoError::wrap(const vantor::Error& error)
{
    if (const auto* own = error.as<DravoError>())
        return *own;
    if (const auto* conflict = error.as<WriteConflict>())
        return conflict->error;
    // Goes through the overload below so that the kind becomes redisError; only that kind has its
    // message searched for NOPERM in makeAlert().
    if (const auto* redis = error.as<vantor::RedisError>())
        return wrap(*redis);
    // The class name is needed here because the parameter `error` hides the factory of the same
    // name.
    return DravoError::error(QString::fromStdString(error.message()));
}

DravoError DravoError::wrap(const vantor::RedisError& error)
{
    return redisError(QString::fromStdString(error.message()));
}

DravoError DravoError::wrap(const std::exception& exception)
{
    return error(QString::fromUtf8(exception.what()));
}

QString DravoError::errorDescription() const
{
    switch (kind_) {
    case Kind::operationFailed:
        return first_ + QStringLiteral(": ") + second_;
    case Kind::assertionFailed:
    case Kind::redisError:
    case Kind::generalError:
    case Kind::error:
        return first_;
    case Kind::userCanceled:
        return QStringLiteral("User canceled");
    case Kind::invalidRedisResponse:
        return QCoreApplication::translate("DravoError", "Got invalid response from Redis");
    }
    // The switch names every kind, so this is reached only if kind_ holds a value outside the
    // enumeration.
    return first_;
}

std::optional<Alert> DravoError::makeAlert() const
{
    Alert alert;
    switch (kind_) {
    case Kind::userCanceled:
        return std::nullopt;
    // Title and detail fill the alert's two texts, instead of being joined with ": " as in
    // errorDescription().
    case Kind::operationFailed:
        alert.messageText = first_;
        alert.informativeText = second_;
        return alert;
    case Kind::redisError:
        if (auto permission = noPermissionText(first_)) {
            alert.messageText = permission->first;
            alert.informativeText = permission->second;
            return alert;
        }
        alert.messageText = first_;
        return alert;
    default:
        alert.messageText = errorDescription();
        return alert;
    }
}

// Example: in "(Redis) NOPERM this user" the blanks are at 7 and 14, the parts before them match,
// and the text from 15 on is returned as "This user".
std::optional<std::pair<QString, QString>> DravoError::noPermissionText(const QString& message)
{
    // At most two splits at single blanks; the third part keeps the rest.
    const qsizetype firstBlank = message.indexOf(QLatin1Char(' '));
    if (firstBlank < 0)
        return std::nullopt;
    const qsizetype secondBlank = message.indexOf(QLatin1Char(' '), firstBlank + 1);
    // A bare "(Redis) NOPERM" has no second blank and gives none, so makeAlert() shows the message
    // unchanged.
    if (secondBlank < 0)
        return std::nullopt;
    if (QStringView(message).left(firstBlank) != QLatin1String("(Redis)"))
        return std::nullopt;
    if (QStringView(message).mid(firstBlank + 1, secondBlank - firstBlank - 1) != QLatin1String("NOPERM"))
        return std::nullopt;

    QString detail = message.mid(secondBlank + 1);
    // A message ending right after the second blank leaves an empty detail, for which at(0) would
    // be out of range.
    if (!detail.isEmpty()) {
        // The first character may be a surrogate pair, and its upper-case
        // form may be longer than one character.
        const qsizetype length = (detail.size() > 1 && detail.at(0).isHighSurrogate()
                                  && detail.at(1).isLowSurrogate()) ? 2 : 1;
        detail = detail.left(length).toUpper() + detail.mid(length);
    }
    return std::pair{QCoreApplication::translate("DravoError", "No Permission"), detail};
}

} // namespace dravo
