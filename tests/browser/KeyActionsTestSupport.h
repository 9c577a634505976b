/*
 * Test doubles for the steps of a key action that would otherwise ask the user something.
 * AlertModeAnswers installs a confirmer when built and clears it when destroyed, while
 * RecordingKeyActionServices replies from public fields that a test sets beforehand. Both record
 * what they were asked in call order, so a test runs an action first and reads the records
 * afterwards.
 */
#pragma once

#include "BrowserTestSupport.h"

#include "browser/KeyActionServices.h"
#include "connect/AuditRedis.h"
#include "connect/ProtectionConfirmer.h"

#include <deque>

namespace dravo::test {

// Puts a connection in alert mode and answers its confirmations (main
// thread), counting them, for the test's life.
class AlertModeAnswers {
public:
    // Replies with the current answer at once and keeps a copy of the command batch, so one
    // confirm call is one entry however many commands it carries.
    struct Confirmer : ProtectionConfirmer {
        int confirm(const std::vector<ProtectedCommand>& commands) override
        {
            asked.push_back(commands);
            return answer;
        }
        int answer = 1;
        std::vector<std::vector<ProtectedCommand>> asked;
    };
    explicit AlertModeAnswers(const std::shared_ptr<vantor::RedisConnection>& connection)
        : audit(AuditRedis::make(QStringLiteral("C1"), connection, true)), confirmer(std::make_shared<Confirmer>())
    {
        setProtectionConfirmer(confirmer);
    }
    // Clears the confirmer instead of putting back an earlier one, so two of these must not
    // overlap: the first to go would leave the other without its confirmer.
    ~AlertModeAnswers() { setProtectionConfirmer(nullptr); }
    std::size_t count() const { return confirmer->asked.size(); }

    std::shared_ptr<AuditRedis> audit;
    std::shared_ptr<Confirmer> confirmer;
};

// Answers the key actions' questions and panels from a script and records
// which sheets they asked for.
class RecordingKeyActionServices : public KeyActionServices {
public:
    AlertPresenter& alerts() override { return alertLog; }
    bool confirmDeleteKeys(qint64 count, const QString& detail, QWidget*) override
    {
        deleteQuestions.push_back(count);
        deleteDetails.push_back(detail);
        return answerDelete;
    }
    bool confirmLossyJsonExport(QWidget*) override
    {
        ++lossyQuestions;
        return answerLossy;
    }
    std::optional<QString> chooseSaveFile(const QString& defaultName, QWidget*) override
    {
        // The name is recorded before the reply, so it is kept even when savePath is empty and the
        // action gets no file.
        offeredNames.push_back(defaultName);
        return savePath;
    }
    std::optional<QString> chooseOpenFile(QWidget*) override { return openPath; }
    void presentCreateKey(std::shared_ptr<AuditableRedis>, CreateKeyType type, WeakKeyUIActionDelegate,
                          QWidget*) override
    {
        created.push_back(type);
    }
    void presentRenameKey(KeyContentContext context, WeakKeyUIActionDelegate, QWidget*) override
    {
        renamed.push_back(context);
    }
    void presentDuplicateKey(KeyContentContext context, WeakKeyUIActionDelegate, QWidget*) override
    {
        duplicated.push_back(context);
    }
    void presentExpireKey(KeyContentContext context, std::optional<qint64>, QWidget*) override
    {
        expired.push_back(context);
    }
    void presentCopyTo(ConfigPtr target, QList<QByteArray> names, std::shared_ptr<AuditableRedis>, QWidget*) override
    {
        copies.push_back({target, names});
    }
    void openConnectionWindow(ConfigPtr config, qint64 db, QByteArray key, QWidget* tabOf) override
    {
        // Only whether a tab widget was given is stored, not the pointer, so the entry stays valid
        // after that widget is gone.
        opened.push_back({config, db, key, tabOf != nullptr});
    }

    RecordingAlerts alertLog;
    bool answerDelete = true;
    bool answerLossy = true;
    // Both paths start without a value, so a test that needs a file must set one first.
    std::optional<QString> savePath;
    std::optional<QString> openPath;
    std::vector<qint64> deleteQuestions;
    std::vector<QString> deleteDetails;
    int lossyQuestions = 0;
    std::vector<QString> offeredNames;
    std::vector<CreateKeyType> created;
    std::vector<KeyContentContext> renamed, duplicated, expired;
    std::vector<std::pair<ConfigPtr, QList<QByteArray>>> copies;
    struct Opened {
        ConfigPtr config;
        qint64 db;
        QByteArray key;
        bool asTab;
    };
    std::vector<Opened> opened;
};

} // namespace dravo::test
