#pragma once

#include "BrowserTestSupport.h"

#include "connect/AuditRedis.h"
#include "connect/ProtectionConfirmer.h"
#include "connect/widgets/ProtectionAlert.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <vector>

namespace dravo::test {

// Answers the protection questions of the real alert window as a user
// would: once a window shows, reads what it says and presses Send or Cancel
// (`send`). No confirmer is installed: the program's own alert asks.
class ProtectionQuestions : public QObject {
public:
    struct Shown {
        QString description;
        bool descriptionVisible = false;
        QString commands;
    };

    ProtectionQuestions() { qApp->installEventFilter(this); }
    ~ProtectionQuestions() override { qApp->removeEventFilter(this); }

    bool send = false;
    std::vector<Shown> shown;
    // Called with the window before it is answered (a screenshot).
    std::function<void(ProtectionAlert&)> onShown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* alert = qobject_cast<ProtectionAlert*>(watched);
        if (alert && event->type() == QEvent::Show) {
            // Answered from its own modal loop, once it is on screen.
            QTimer::singleShot(0, alert, [this, alert = QPointer<ProtectionAlert>(alert)] {
                if (!alert)
                    return;
                shown.push_back({alert->descriptionLabel()->text(), alert->descriptionLabel()->isVisible(),
                                 alert->textView()->toPlainText()});
                if (onShown)
                    onShown(*alert);
                alert->findChild<QPushButton*>(send ? QStringLiteral("sendButton") : QStringLiteral("cancelButton"))
                    ->click();
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

// The commands the server ran for the client named `client`, oldest first,
// as its slow log keeps them (every command, once the log's threshold is 0:
// see ServerCommandLog), each its words' bytes.
inline std::vector<std::vector<QByteArray>> serverCommands(AuditableRedis& plain, const QByteArray& client)
{
    std::vector<std::vector<QByteArray>> commands;
    auto log = plain.send(QStringLiteral("SLOWLOG"), {QStringLiteral("GET"), 1000}, std::nullopt, true).wait();
    if (!log.ok() || !log.value().array())
        return commands;
    for (const auto& entry : *log.value().array()) {
        const auto* fields = entry.array();
        if (!fields || fields->size() < 6 || !(*fields)[3].array())
            continue;
        const std::string_view name = (*fields)[5].bytesView();
        if (QByteArrayView(name) != QByteArrayView(client))
            continue;
        std::vector<QByteArray> words;
        for (const auto& word : *(*fields)[3].array())
            words.push_back(QByteArray(word.bytesView().data(), qsizetype(word.bytesView().size())));
        commands.insert(commands.begin(), words);
    }
    return commands;
}

// Makes the server log every command for the test's life (its slow log with
// a threshold of 0) and empties the log.
class ServerCommandLog {
public:
    explicit ServerCommandLog(const vantor::test::RedisServer& server) : server_(server)
    {
        server_.cli({"CONFIG", "SET", "slowlog-log-slower-than", "0"});
        server_.cli({"CONFIG", "SET", "slowlog-max-len", "1000"});
        reset();
    }
    ~ServerCommandLog() { server_.cli({"CONFIG", "SET", "slowlog-log-slower-than", "10000"}); }
    void reset() { server_.cli({"SLOWLOG", "RESET"}); }

private:
    const vantor::test::RedisServer& server_;
};

// `count` commands of a connection's history from entry `first` on, as the
// protection question writes them: what the connection sent.
inline QString historyAsShown(const AuditRedis& audit, std::size_t first, std::size_t count)
{
    const auto& history = audit.history();
    std::vector<ProtectedCommand> commands;
    for (std::size_t i = first; i < std::min(history.size(), first + count); ++i)
        commands.push_back({history[i].command, toRESPValues(history[i].args.list())});
    QString text;
    for (const auto& run : formatProtectedCommands(commands))
        text += run.text;
    return text;
}

} // namespace dravo::test
