#include "values/WriteRefusal.h"

#include "connect/RedisCluster.h"
#include "connect/WatchedTransaction.h"
#include "connect/WindowConnection.h"
#include "connect/WindowRedis.h"
#include "model/CommandText.h"
#include "model/DravoError.h"
#include "protocol/RedisError.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("WriteRefusal", text); }

// The server's text as a sentence of its own: the next one never runs on
// from it.
QString sentence(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || QStringLiteral(".!?\u2026").contains(trimmed.back()))
        return trimmed;
    return trimmed + QLatin1Char('.');
}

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

namespace {

// A write the server refused, told in words: what was refused and why,
// keeping the server's own reason where it explains more. `reason` is the
// server's text without prefix, its first word the error's code. A key still
// to be made has nothing to refresh.
// Whether the server refused a command for the user's rights: NOPERM, or
// (Redis 7.0) a command a script called that the user may not run, which
// the server words as an error of its own.
bool isPermissionRefusal(const QString& reason)
{
    return reason.section(u' ', 0, 0) == QLatin1String("NOPERM") ||
           reason.startsWith(QLatin1String("ERR The user executing the script can't run this command or subcommand"));
}

Alert refusalAlert(const QString& reason, WrittenKey key = WrittenKey::existing)
{
    // Only a refusal that may have left part of the change, or one we cannot
    // tell, sends the user to see what the key holds now.
    const QString refresh = key == WrittenKey::existing
                                ? QStringLiteral("\n") + tr("Refresh the key to see what it holds now.")
                                : QString();
    const QString code = reason.section(u' ', 0, 0);
    Alert alert;
    if (code == QLatin1String("OOM")) {
        // A refused first write (of a script, or a plain command) wrote nothing.
        alert.messageText = tr("The server refused the change: it is out of memory.");
        alert.informativeText = tr("It has reached its memory limit (maxmemory) and takes no more writes. "
                                   "Nothing was changed.");
    } else if (code == QLatin1String("READONLY")) {
        alert.messageText = tr("The server refused the change: it is a read-only replica.");
        alert.informativeText = tr("Changes are made on its master. Nothing was changed.");
    } else if (code == QLatin1String("CLUSTERDOWN")) {
        alert.messageText = tr("The server refused the change: the cluster is down.");
        alert.informativeText = tr("The cluster takes no writes until all its slots are served again. Nothing was "
                                   "changed.");
    } else if (code == QLatin1String("WRONGTYPE")) {
        // The scripts read the key before they write it.
        alert.messageText = tr("The server refused the change: the key holds another type of value now.");
        alert.informativeText = tr("It was replaced after it was loaded. Nothing was changed; refresh the key to "
                                   "see what it holds.");
    } else if (isPermissionRefusal(reason)) {
        // "… has no permissions to run the 'lrem' command": named in words.
        // A write is refused before its first change: the scripts check
        // every step's rights first, a transaction runs none of its
        // commands, and a script of one step is refused at that step.
        static const QRegularExpression named(QStringLiteral(R"(to run the '([^']+)' command)"));
        const QRegularExpressionMatch command = named.match(reason);
        alert.messageText = command.hasMatch()
                                ? tr("The server refused the change: this user may not run %1.")
                                      .arg(command.captured(1).toUpper())
                                : tr("The server refused the change: this user may not run a command it needs.");
        alert.informativeText = tr("The server said: %1").arg(sentence(reason)) + u' ' + tr("Nothing was changed.");
    } else if (code == QLatin1String("MISCONF")) {
        alert.messageText = tr("The server refused the change: it cannot save its data to disk.");
        alert.informativeText = tr("The server said: %1").arg(sentence(reason));
    } else {
        alert.messageText = tr("The server refused the change.");
        alert.informativeText = tr("The server said: %1").arg(sentence(reason)) + refresh;
    }
    return alert;
}

} // namespace

std::optional<Alert> valueWriteAlert(const vantor::Error& error)
{
    if (error.is<EarlierSaveMade>())
        return earlierSaveMadeAlert();
    if (error.is<WriteSettled>())
        return std::nullopt;
    // A cluster node that sent the write elsewhere refused nothing.
    if (const auto redirected = redirectedWriteError(error))
        return DravoError::wrap(*redirected).makeAlert();
    const auto* server = error.as<vantor::RedisError>();
    auto reason = server ? scriptRefusalReason(QString::fromStdString(server->message())) : std::nullopt;
    if (!reason && server) {
        // A write made as a transaction: a queued command refused by the
        // access rules, for memory, on a replica or by a cluster that is
        // down (or the script itself refused for one of those) is told as a
        // script's refusal is. The server ran nothing of it.
        const QString message = QString::fromStdString(server->message());
        const QLatin1String prefix(vantor::RedisError::kPrefix.data(), qsizetype(vantor::RedisError::kPrefix.size()));
        const QString plain = message.startsWith(prefix) ? message.mid(prefix.size()) : message;
        const QString code = plain.section(u' ', 0, 0);
        if (code == QLatin1String("NOPERM") || code == QLatin1String("OOM") || code == QLatin1String("READONLY") ||
            code == QLatin1String("CLUSTERDOWN"))
            reason = plain;
    }
    if (!reason)
        return DravoError::wrap(error).makeAlert();
    return refusalAlert(*reason);
}

std::optional<Alert> valueSaveAlert(const vantor::Error& error)
{
    if (!isUnansweredError(error))
        return valueWriteAlert(error);
    const DravoError words = DravoError::wrap(closedConnectionInWords(error));
    Alert alert;
    alert.messageText = words.primaryText();
    alert.informativeText =
        tr("The save was sent and not answered, so the server may or may not have made it. Your typing is kept. "
           "Reconnect (Connection → Reconnect, Ctrl+Shift+R) and save again: Save compares with the server first, "
           "and asks before it writes over a change.");
    return alert;
}

Alert earlierSaveMadeAlert()
{
    return Alert{tr("Your earlier save was made"),
                 tr("The server holds exactly what you typed: the save that was sent and not answered was made. "
                    "Nothing was written again."),
                 Alert::Style::informational};
}

std::string EarlierSaveMade::message() const
{
    return tr("Your earlier save was made").toStdString();
}

std::string WriteSettled::message() const
{
    return tr("Nothing was written").toStdString();
}

namespace {

// Where a write told over the window went.
QString whereText(const QByteArray& key, std::int64_t db, WrittenKey kind)
{
    return kind == WrittenKey::toBeCreated
               ? tr("This was the creation of %1 in database %2.").arg(quotedName(key)).arg(db)
               : tr("This was a change to %1 in database %2.").arg(quotedName(key)).arg(db);
}

} // namespace

bool tellWindowOfWrite(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& key, std::int64_t db,
                       const vantor::Error& error, WrittenKey kind)
{
    if (error.is<EarlierSaveMade>())
        return tellWindowOfWrite(redis, key, db, GoneWriteOutcome::earlierSaveMade);
    WindowConnection* window = WindowConnection::owning(redis);
    if (!window)
        return false;
    if (error.is<WriteSettled>())
        return true;
    if (isOtherDatabase(error)) {
        // A key still to be made has nowhere to be opened again.
        window->alertOverWindow(
                Alert{tr("Nothing was written"),
                      kind == WrittenKey::toBeCreated
                          ? tr("%1 was to be created in database %2, but the window is now showing another "
                               "database, so it was not created. Choose database %2 and create it again there.")
                                .arg(quotedName(key))
                                .arg(db)
                          : tr("%1 is in database %2, but the window is now showing another database, so your "
                               "change to it was not written. Open the key again from database %2 to change it.")
                                .arg(quotedName(key))
                                .arg(db)});
        return true;
    }
    std::optional<Alert> alert = commandWriteAlert(error, kind);
    if (!alert)
        return true;
    return tellWindowOfWrite(redis, key, db, std::move(*alert), kind);
}

bool tellWindowOfWrite(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& key, std::int64_t db,
                       Alert alert, WrittenKey kind)
{
    WindowConnection* window = WindowConnection::owning(redis);
    if (!window)
        return false;
    const QString where = whereText(key, db, kind);
    alert.informativeText = alert.informativeText.isEmpty() ? where : alert.informativeText + u'\n' + where;
    window->alertOverWindow(alert);
    return true;
}

bool tellWindowOfWrite(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& key, std::int64_t db,
                       GoneWriteOutcome outcome)
{
    WindowConnection* window = WindowConnection::owning(redis);
    if (!window)
        return false;
    switch (outcome) {
    case GoneWriteOutcome::made:
        window->alertOverWindow(Alert{tr("Your save was made"),
                                      tr("%1 in database %2 holds what you saved.").arg(quotedName(key)).arg(db),
                                      Alert::Style::informational});
        break;
    case GoneWriteOutcome::changedMeanwhile:
        window->alertOverWindow(
                Alert{tr("Nothing was written"),
                      tr("%1 in database %2 was changed on the server after it was loaded, so your change to it was "
                         "not written. Open the key again to see what it holds.")
                          .arg(quotedName(key))
                          .arg(db)});
        break;
    case GoneWriteOutcome::earlierSaveMade:
        window->alertOverWindow(Alert{tr("Your earlier save was made"),
                                      tr("%1 in database %2 holds exactly what you typed: the save that was sent and "
                                         "not answered was made. Nothing was written again.")
                                          .arg(quotedName(key))
                                          .arg(db),
                                      Alert::Style::informational});
        break;
    }
    return true;
}

bool tellWindowOfMadeWrite(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& key, std::int64_t db,
                           const QString& done, WrittenKey kind)
{
    WindowConnection* window = WindowConnection::owning(redis);
    if (!window)
        return false;
    QString words = done;
    if (words.isEmpty())
        words = kind == WrittenKey::toBeCreated
                    ? tr("%1 was created in database %2.").arg(quotedName(key)).arg(db)
                    : tr("Your change to %1 in database %2 was made.").arg(quotedName(key)).arg(db);
    window->alertOverWindow(Alert{tr("Your change was made"),
                                  words + u'\n' +
                                      tr("The server made it after its sheet had closed."),
                                  Alert::Style::informational});
    return true;
}

QString failureReason(const vantor::Error& error)
{
    const auto* server = error.as<vantor::RedisError>();
    if (!server)
        return sentence(DravoError::wrap(error).errorDescription());
    const QString message = QString::fromStdString(server->message());
    if (const auto reason = scriptRefusalReason(message))
        return sentence(*reason);
    const QLatin1String prefix(vantor::RedisError::kPrefix.data(), qsizetype(vantor::RedisError::kPrefix.size()));
    return sentence(message.startsWith(prefix) ? message.mid(prefix.size()) : message);
}

bool tellWindowOfFailedRead(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& read, std::int64_t db,
                            const vantor::Error& error)
{
    WindowConnection* window = WindowConnection::owning(redis);
    if (!window)
        return false;
    // Declined or settled: nothing to say.
    if (error.is<WriteSettled>() || !DravoError::wrap(error).makeAlert())
        return true;
    window->alertOverWindow(Alert{tr("Nothing was written"),
                                  tr("%1 in database %2 could not be read, so nothing was written.")
                                          .arg(quotedName(read))
                                          .arg(db) +
                                      u'\n' + tr("The reason: %1").arg(failureReason(error))});
    return true;
}

std::optional<Alert> commandWriteAlert(const vantor::Error& error, WrittenKey key)
{
    if (error.is<EarlierSaveMade>())
        return earlierSaveMadeAlert();
    if (error.is<WriteSettled>())
        return std::nullopt;
    if (const auto redirected = redirectedWriteError(error))
        return DravoError::wrap(*redirected).makeAlert();
    const auto* server = error.as<vantor::RedisError>();
    if (!server)
        return DravoError::wrap(error).makeAlert();
    const QString message = QString::fromStdString(server->message());
    if (const auto reason = scriptRefusalReason(message))
        return refusalAlert(*reason, key);
    const QLatin1String prefix(vantor::RedisError::kPrefix.data(), qsizetype(vantor::RedisError::kPrefix.size()));
    const QString reason = message.startsWith(prefix) ? message.mid(prefix.size()) : message;
    const QString code = reason.section(u' ', 0, 0);
    if (code == QLatin1String("OOM") || code == QLatin1String("READONLY") || code == QLatin1String("WRONGTYPE") ||
        code == QLatin1String("MISCONF"))
        return refusalAlert(reason, key);
    // Its usual alert (a missing permission has its own words), with the
    // server's reason in the body.
    std::optional<Alert> alert = DravoError::wrap(error).makeAlert();
    if (alert && alert->informativeText.isEmpty()) {
        alert->messageText = tr("The server refused the change.");
        alert->informativeText = tr("The server said: %1").arg(sentence(reason));
    }
    return alert;
}

} // namespace dravo
