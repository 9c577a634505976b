#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "model/DravoError.h"
#include "query/QueryCommands.h"
#include "query/QueryText.h"
#include "query/QueryTokenizer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace dravo {

class AuditableRedis;

// One command of a run and what came of it: its reply, or the error with
// which it failed. Copies share the reply: a reply of a million elements is
// made once, and handed on without copying it.
struct QueryCommandResult {
    QueryCommandResult(QList<QByteArray> words, vantor::RESPValue reply)
        : words(std::move(words)), result(std::make_shared<const vantor::RESPValue>(std::move(reply)))
    {
    }
    QueryCommandResult(QList<QByteArray> words, DravoError error) : words(std::move(words)), result(std::move(error)) {}

    // The words as sent: the name upper-cased, then the arguments' bytes.
    QList<QByteArray> words;
    std::variant<std::shared_ptr<const vantor::RESPValue>, DravoError> result;

    const vantor::RESPValue* reply() const { return sharedReply().get(); }
    std::shared_ptr<const vantor::RESPValue> sharedReply() const
    {
        const auto* reply = std::get_if<std::shared_ptr<const vantor::RESPValue>>(&result);
        return reply ? *reply : nullptr;
    }
    const DravoError* error() const { return std::get_if<DravoError>(&result); }
    // A reply that is not an error value.
    bool succeeded() const { return reply() && reply()->kind() != vantor::RESPValue::Kind::error; }
};

// The outcome of one console run: one message in place of replies, or the
// results of the commands in text order.
struct QueryResponse {
    enum class Kind { simpleError, success };
    Kind kind = Kind::simpleError;
    QString message;                         // simpleError
    std::vector<QueryCommandResult> results; // success

    static QueryResponse simpleError(QString message) { return {Kind::simpleError, std::move(message), {}}; }
    static QueryResponse success(std::vector<QueryCommandResult> results)
    {
        return {Kind::success, {}, std::move(results)};
    }
};

// The commands that do not fit a console of one request and one reply on
// the shared connection, upper case.
const QList<QByteArray>& refusedConsoleCommands();

// False for a refused command, and for XREAD / XREADGROUP with the word BLOCK.
bool isAllowedInConsole(const QByteArray& name, const QList<QByteArray>& words);

// The console's message for a tokenizer error in `text`.
QString tokenizerErrorMessage(const ArgumentError& error, const QueryText& text);

// What a run does before anything is sent: a message, a database switch, or
// the commands to send.
struct QueryRunPlan {
    enum class Kind { nothing, message, switchDB, send };
    Kind kind = Kind::nothing;
    QString message;
    qint64 db = 0;
};
// Checks the selected commands of a run (the tokenizing already succeeded).
QueryRunPlan planQueryRun(const std::vector<SelectedCommand>& commands);

// Sends the commands of a run through the audited path and delivers one
// response on the main thread. Several commands are confirmed once, together,
// when the connection is in alert mode and any of them writes; then they are
// sent in order without waiting for replies. `done` runs on the main thread
// just before `deliver`; both run whatever happened.
void sendQueryRun(const std::shared_ptr<AuditableRedis>& redis, const std::vector<SelectedCommand>& commands,
                  std::function<void()> done, std::function<void(const QueryResponse&)> deliver);

} // namespace dravo
