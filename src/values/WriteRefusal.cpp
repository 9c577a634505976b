#include "values/WriteRefusal.h"

#include "model/DravoError.h"
#include "protocol/RedisError.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("WriteRefusal", text); }

} // namespace

std::optional<QString> scriptRefusalReason(const QString& message)
{
    static const QRegularExpression location(
        QStringLiteral(R"(^(?:\(Redis\) )?(.*?)\s*script: [0-9a-f]{40}, on @user_script:\d+\.?\s*$)"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = location.match(message);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<Alert> valueWriteAlert(const vantor::Error& error)
{
    const auto* server = error.as<vantor::RedisError>();
    const auto reason = server ? scriptRefusalReason(QString::fromStdString(server->message())) : std::nullopt;
    if (!reason)
        return DravoError::wrap(error).makeAlert();

    // The first word is the error's code.
    const QString code = reason->section(u' ', 0, 0);
    Alert alert;
    if (code == QLatin1String("OOM")) {
        // A script's first write is refused, so nothing was written.
        alert.messageText = tr("The server refused the change: it is out of memory.");
        alert.informativeText = tr("It has reached its memory limit (maxmemory) and takes no more writes. "
                                   "Nothing was changed.");
    } else if (code == QLatin1String("READONLY")) {
        alert.messageText = tr("The server refused the change: it is a read-only replica.");
        alert.informativeText = tr("Changes are made on its master. Nothing was changed.");
    } else if (code == QLatin1String("WRONGTYPE")) {
        // The scripts read the key before they write it.
        alert.messageText = tr("The server refused the change: the key holds another type of value now.");
        alert.informativeText = tr("It was replaced after it was loaded. Nothing was changed; refresh the key to "
                                   "see what it holds.");
    } else if (code == QLatin1String("NOPERM")) {
        alert.messageText = tr("The server refused the change: this user may not run a command it needs.");
        alert.informativeText = tr("The server said: %1\nRefresh the key to see what it holds now.").arg(*reason);
    } else if (code == QLatin1String("MISCONF")) {
        alert.messageText = tr("The server refused the change: it cannot save its data to disk.");
        alert.informativeText = tr("The server said: %1").arg(*reason);
    } else {
        alert.messageText = tr("The server refused the change.");
        alert.informativeText = tr("The server said: %1\nRefresh the key to see what it holds now.").arg(*reason);
    }
    return alert;
}

} // namespace dravo
