/*
 * Copies keys from an open Redis connection to a database of another saved connection, one key
 * after the other: PTTL and DUMP on the source, then RESTORE on the target. Start opens a
 * connector, whose forwarder brings the client back to the sheet; the sheet selects the database
 * and enters copyNext, and each reply leads to the next key. Counts, clients and the keys left
 * live in Run, which sheet and reply handlers share, so a reply can still arrive after the sheet
 * has closed. The run then ends and an alert tells its outcome.
 */
#include "dialogs/CopyToViewController.h"

#include "connect/ConnectionStatusText.h"
#include "connect/RedisConnector.h"
#include "connect/RedisConnectorDelegate.h"
#include "dialogs/KeySheetSupport.h"
#include "model/DisplayHelpers.h"
#include "model/DravoError.h"
#include "model/CommandText.h"
#include "platform/MainThreadExecutor.h"
#include "values/WriteRefusal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

namespace {

// The first n user-perceived characters, and "…" when there were more.
QString cutCharacters(const QString& text, int n)
{
    // Counts graphemes, not QChars, so an emoji or a letter with a combining mark is not cut in
    // half.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == n) {
            const qsizetype end = finder.position();
            // The ellipsis is added only when text follows the n-th character: with n = 2, "abc"
            // becomes "ab…" while "ab" comes back unchanged.
            return end < text.size() ? text.left(end) + QChar(0x2026) : text;
        }
    }
    return text;
}

CopyToViewController::PromptPresenter& promptPresenter()
{
    // One static for all copy sheets, returned by reference so that setPromptPresenter can replace
    // it.
    static CopyToViewController::PromptPresenter presenter = [](QWidget* sheet, std::shared_ptr<PasswordPrompt> prompt) {
        auto* dialog = new QInputDialog(sheet);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setLabelText(prompt->title());
        dialog->setTextEchoMode(QLineEdit::Password);
        // finished comes for both accepting and cancelling, so the prompt gets an answer either
        // way; cancelling answers with nullopt. The captured shared pointer keeps the prompt alive
        // while the dialog is open.
        QObject::connect(dialog, &QInputDialog::finished, dialog, [dialog, prompt](int result) {
            prompt->answer(result == QDialog::Accepted ? std::optional(dialog->textValue()) : std::nullopt);
        });
        dialog->open();
    };
    return presenter;
}

} // namespace

QString copyTargetDisplayName(const QString& name)
{
    if (name.isEmpty())
        return QObject::tr("Untitled");
    return cutCharacters(name, 50);
}

// The connector holds its delegate weakly; this stands in for the sheet.
class CopyToViewController::ConnectorForwarder : public RedisConnectorDelegate {
public:
    explicit ConnectorForwarder(CopyToViewController* owner) : owner(owner) {}
    void redisConnected(std::shared_ptr<AuditableRedis> client, std::shared_ptr<Config>) override
    {
        // Queued, so the sheet goes on from the event loop after the connector's call has
        // returned. The sheet may be gone by then, hence the guarded pointer and the second check.
        QPointer<CopyToViewController> sheet = owner;
        QMetaObject::invokeMethod(
            owner, [sheet, client] { if (sheet) sheet->connected(client); }, Qt::QueuedConnection);
    }
    void connectionStatusChanged(const ConnectionStatus& status) override
    {
        if (owner)
            owner->statusChanged(status);
    }
    void presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt) override
    {
        // Without a sheet there is nobody to ask, so the prompt is answered with nullopt instead
        // of being left open.
        if (owner)
            promptPresenter()(owner, std::move(prompt));
        else
            prompt->answer(std::nullopt);
    }
    QPointer<CopyToViewController> owner;
};

// The state of one copy. The sheet and the pending reply handlers hold it by shared pointer, so it
// outlives the sheet while a reply is due. It also owns the connector to the target, which lasts
// until endWithoutSheet gives it up or the run itself goes.
struct CopyToViewController::Run {
    QPointer<CopyToViewController> sheet;
    std::shared_ptr<AuditableRedis> source;
    std::shared_ptr<AuditableRedis> target;
    std::unique_ptr<RedisConnector> connector;
    AlertPresenter* alerts = nullptr;
    QString targetName;
    qint64 db = 0;
    QList<QByteArray> remaining;
    qint64 copied = 0;
    qint64 failed = 0;
    qint64 skipped = 0;
    // The keys the target refused, and why.
    std::vector<std::pair<QByteArray, QString>> refusals;
    // The key whose reads or RESTORE are on their way.
    std::optional<QByteArray> onItsWay;
    bool begun = false;     // the first key's reads were sent
    bool sheetWent = false; // the sheet closed while copying
    // Set once, by endWithoutSheet. Handlers that come in later check it first and do nothing.
    bool ended = false;

    bool sheetGone() const { return sheetWent || !sheetShows(sheet); }
    void refused(const QByteArray& name, const vantor::Error& error);
    // The copy stops here, its sheet gone: the window says what it did.
    void endWithoutSheet();
    Alert outcomeAlert() const;
};

// Counts and records a failed key, both while the sheet shows (through keyFailed) and after it has
// gone. BUSYKEY is what Redis answers to a RESTORE without REPLACE when the key exists, so that
// case gets its own explanation.
void CopyToViewController::Run::refused(const QByteArray& name, const vantor::Error& error)
{
    ++failed;
    const auto* server = error.as<vantor::RedisError>();
    refusals.emplace_back(name, server && server->message().find("BUSYKEY") != std::string::npos
                                    ? CopyToViewController::tr("a key of that name exists there, and replacing it "
                                                               "was not chosen.")
                                    : failureReason(error));
}

Alert CopyToViewController::Run::outcomeAlert() const
{
    // The key on its way counts as not copied when the run ends during its reads. Example: three
    // keys, one copied, the sheet closed while the second is read: one remains and one is on its
    // way, so two were not copied.
    const qint64 notCopied = remaining.size() + (onItsWay ? 1 : 0);
    QStringList lines;
    const QString where = CopyToViewController::tr("database %1 of %2").arg(db).arg(targetName);
    lines << (copied == 0   ? CopyToViewController::tr("No key was copied to %1.").arg(where)
              : copied == 1 ? CopyToViewController::tr("1 key was copied to %1.").arg(where)
                            : CopyToViewController::tr("%1 keys were copied to %2.").arg(copied).arg(where));
    // Keeps the alert short: with seven refusals, five are named with their reasons and the sixth
    // line says that 2 more keys were refused.
    constexpr std::size_t named = 5;
    for (std::size_t i = 0; i < refusals.size() && i < named; ++i)
        lines << CopyToViewController::tr("%1 was refused: %2")
                     .arg(quotedName(refusals[i].first), refusals[i].second);
    if (refusals.size() > named)
        lines << (refusals.size() - named == 1
                      ? CopyToViewController::tr("1 more key was refused.")
                      : CopyToViewController::tr("%1 more keys were refused.").arg(refusals.size() - named));
    if (skipped > 0)
        lines << (skipped == 1 ? CopyToViewController::tr("1 key was missing on the source and was skipped.")
                               : CopyToViewController::tr("%1 keys were missing on the source and were skipped.")
                                     .arg(skipped));
    if (notCopied > 0)
        lines << (notCopied == 1 ? CopyToViewController::tr("1 key was not copied because the copy was stopped.")
                                 : CopyToViewController::tr("%1 keys were not copied because the copy was stopped.")
                                       .arg(notCopied));
    lines << CopyToViewController::tr("Its sheet was closed before the copy had ended.");
    // Keys missing on the source do not count against a whole copy. With refusals but no key left
    // over, the title says the copy has ended, and the style is a warning.
    const bool whole = notCopied == 0 && refusals.empty();
    const QString title = notCopied > 0 ? CopyToViewController::tr("The copy to %1 was stopped")
                          : whole       ? CopyToViewController::tr("The copy to %1 was made")
                                        : CopyToViewController::tr("The copy to %1 has ended");
    return Alert{title.arg(targetName), lines.join(u'\n'), whole ? Alert::Style::informational : Alert::Style::warning};
}

// Ends a run whose sheet has gone: marks it ended, words the outcome, and leaves the telling and
// the closing of the connection to a queued call.
void CopyToViewController::Run::endWithoutSheet()
{
    // The sheet's closing, its destructor and a late reply can all lead here; the first one ends
    // the run.
    if (ended)
        return;
    ended = true;
    std::optional<Alert> told;
    // Before the first key's reads were sent there is nothing to report, so the run ends without
    // an alert.
    if (begun)
        told = outcomeAlert();
    // Told, and the target's connection closed, once what is going on now
    // (a reply's handling, the sheet's or its window's closing) is over.
    auto leaving = std::make_shared<std::pair<std::unique_ptr<RedisConnector>, std::shared_ptr<AuditableRedis>>>(
        std::move(connector), std::move(target));
    // Without an application there is no event loop to run the queued call; the connector and the
    // client are then released on return.
    if (!QCoreApplication::instance())
        return;
    // Posted to the application object, not to the sheet, which may be destroyed before the call
    // runs. The lambda therefore carries all it needs and touches neither the sheet nor the run.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [leaving, told, source = source, alerts = alerts] {
            leaving->first.reset();
            // No window to tell (a client of its own, or its window closed):
            // the program's alert.
            if (told && !tellGoneSheetWrite(nullptr, source, *told) && alerts)
                alerts->present(*told, nullptr);
        },
        Qt::QueuedConnection);
}

// Replaces the presenter for every copy sheet, not just one. The new presenter takes over the duty
// to answer the prompt, as the forwarder does not do so after handing it on.
void CopyToViewController::setPromptPresenter(PromptPresenter presenter)
{
    promptPresenter() = std::move(presenter);
}

CopyToViewController::CopyToViewController(ConfigPtr target, QList<QByteArray> keys,
                                           std::shared_ptr<AuditableRedis> source, AlertPresenter& alerts,
                                           Keychain& keychain, QWidget* parent)
    : QDialog(parent), run_(std::make_shared<Run>()), alerts_(alerts), keychain_(keychain)
{
    // The run points back to the sheet through a QPointer, so the two do not keep each other
    // alive.
    run_->sheet = this;
    run_->source = std::move(source);
    run_->remaining = std::move(keys);
    run_->alerts = &alerts;
    setObjectName(QStringLiteral("copyToSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // A private copy: its protection level changes for the copy only.
    config_ = std::make_shared<Config>(*target);

    const QString name = copyTargetDisplayName(config_->name);
    // The count comes from the run, because keys was moved into it above.
    label_ = new QLabel(run_->remaining.size() == 1 ? tr("Copy 1 key to %1").arg(name)
                                                    : tr("Copy %1 keys to %2").arg(run_->remaining.size()).arg(name),
                        this);
    label_->setObjectName(QStringLiteral("title"));
    QFont bold = label_->font();
    bold.setBold(true);
    label_->setFont(bold);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("status"));
    statusLabel_->setWordWrap(true);
    passedLabel_ = new QLabel(QStringLiteral("0"), this);
    passedLabel_->setObjectName(QStringLiteral("passed"));
    failedLabel_ = new QLabel(QStringLiteral("0"), this);
    failedLabel_->setObjectName(QStringLiteral("failed"));
    skippedLabel_ = new QLabel(QStringLiteral("0"), this);
    skippedLabel_->setObjectName(QStringLiteral("skipped"));
    dbSelectorButton_ = new QComboBox(this);
    dbSelectorButton_->setObjectName(QStringLiteral("database"));
    // The database number is stored as the item's data, and that is what start() and connected()
    // read, not the label.
    for (int db = 0; db < 100; ++db)
        dbSelectorButton_->addItem(tr("DB %1").arg(db), db);
    overwriteButton_ = new QCheckBox(tr("Replace keys that exist on the target"), this);
    overwriteButton_->setObjectName(QStringLiteral("overwrite"));
    startButton_ = new QPushButton(tr("Start"), this);
    startButton_->setObjectName(QStringLiteral("startButton"));
    startButton_->setDefault(true);
    abortButton_ = new QPushButton(tr("Abort"), this);
    abortButton_->setObjectName(QStringLiteral("abortButton"));
    // There is nothing to abort until connected() enables this button.
    abortButton_->setEnabled(false);
    closeButton_ = new QPushButton(tr("Close"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(label_);
    auto* form = new QFormLayout;
    form->addRow(tr("Database:"), dbSelectorButton_);
    form->addRow(QString(), overwriteButton_);
    form->addRow(tr("Copied:"), passedLabel_);
    form->addRow(tr("Skipped (missing):"), skippedLabel_);
    form->addRow(tr("Failed:"), failedLabel_);
    layout->addLayout(form);
    layout->addWidget(statusLabel_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeButton_);
    buttons->addWidget(abortButton_);
    buttons->addWidget(startButton_);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(startButton_, &QPushButton::clicked, this, &CopyToViewController::startButtonClick);
    connect(abortButton_, &QPushButton::clicked, this, &CopyToViewController::cancelButtonClick);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);
    // Escape, or the window closing: the copy stops after the key on its way.
    connect(this, &QDialog::finished, this, &CopyToViewController::sheetWent);
}

CopyToViewController::~CopyToViewController()
{
    // The forwarder's QPointer would go null only later, when the base class is destroyed.
    // Clearing it first keeps a delegate call during the teardown from reaching a sheet that is
    // half gone.
    if (forwarder_)
        forwarder_->owner = nullptr;
    // Covers a sheet that is destroyed without having been closed, for example with its parent.
    // After a normal close, calling it again changes nothing.
    sheetWent();
}

qint64 CopyToViewController::passedCount() const
{
    return run_->copied;
}

qint64 CopyToViewController::failedCount() const
{
    return run_->failed;
}

qint64 CopyToViewController::skippedCount() const
{
    return run_->skipped;
}

void CopyToViewController::showCounts()
{
    passedLabel_->setText(QString::number(run_->copied));
    failedLabel_->setText(QString::number(run_->failed));
    skippedLabel_->setText(QString::number(run_->skipped));
}

// Called when the dialog finishes and again from the destructor. A copy that has already finished
// showed its result in the sheet, so nothing more is told.
void CopyToViewController::sheetWent()
{
    if (finished_ || run_->ended)
        return;
    run_->sheetWent = true;
    // With a key on its way, the handler of its reply ends the run, so that the key's outcome is
    // still counted. Otherwise no reply would do it, for example while connecting or while a
    // failure question is open, and the run ends here.
    if (!run_->onItsWay)
        run_->endWithoutSheet();
}

void CopyToViewController::startButtonClick()
{
    // A connection that asks before writes is asked once, here, before the
    // sheet connects to it: the copy's writes then go without a question.
    if (config_->protectionLevel == ProtectionLevel::alert) {
        const qsizetype count = run_->remaining.size();
        const QString target = copyTargetDisplayName(config_->name);
        const int db = dbSelectorButton_->currentData().toInt();
        const bool replace = overwriteButton_->isChecked();
        const QString keys = count == 1 ? tr("1 key") : tr("%1 keys").arg(count);
        const QString what = replace ? tr("Copy %1 to database %2 of %3, replacing keys that exist there?")
                                     : tr("Copy %1 to database %2 of %3?");
        const QString existing = replace
                                     ? tr("Keys that exist there under the same names will be replaced.")
                                     : tr("Keys that exist there under the same names are left as they are and "
                                          "counted as failed.");
        // The three-argument arg() replaces all places in one pass, so a connection name that
        // itself contains "%1" is left as it is.
        SheetQuestion question{what.arg(keys, QString::number(db), target),
                               tr("This connection asks before every write.") + QLatin1Char(' ') + existing,
                               {replace ? tr("Copy and Replace") : tr("Copy"), tr("Cancel")}};
        question.firstIsDestructive = replace;
        // Answer 0 is the first button. Any other answer leaves the sheet as it was, since the
        // controls are locked only in start(), and the user can press Start again.
        askSheetQuestion(this, question, [self = QPointer<CopyToViewController>(this)](int answer) {
            if (self && answer == 0)
                self->start();
        });
        return;
    }
    start();
}

// Locks the choices and connects. Nothing enables the Start button again, so one sheet makes at
// most one copy.
void CopyToViewController::start()
{
    startButton_->setEnabled(false);
    abortButton_->setEnabled(false);
    dbSelectorButton_->setEnabled(false);
    overwriteButton_->setEnabled(false);
    // Close stays usable while the connection is being made; connected() takes it away once keys
    // are about to be copied.
    closeButton_->setEnabled(true);
    overwrite_ = overwriteButton_->isChecked();
    // Set before the connector gets the configuration. Only the sheet's own copy changes, so the
    // saved connection goes on asking.
    config_->protectionLevel = ProtectionLevel::normal;
    // Name and database are kept in the run, because the outcome may have to be worded after the
    // sheet is gone.
    run_->targetName = quotedName(config_->name.toUtf8());
    run_->db = dbSelectorButton_->currentData().toLongLong();
    run_->connector = std::make_unique<RedisConnector>(config_, alerts_, keychain_);
    // The sheet has to hold the forwarder, as the connector keeps only a weak reference. It is set
    // as delegate before connect(), so that no status is missed.
    forwarder_ = std::make_shared<ConnectorForwarder>(this);
    run_->connector->setDelegate(forwarder_);
    run_->connector->connect();
}

void CopyToViewController::statusChanged(const ConnectionStatus& status)
{
    // A status that comes after the end must not overwrite the final text.
    if (finished_)
        return;
    statusLabel_->setText(connectionStatusText(config_.get(), status));
    if (status.isProblem()) {
        abortButton_->setEnabled(false);
        closeButton_->setEnabled(true);
        // A problem before a client arrived ends the whole attempt. Once there is a target, the
        // status is just shown, and the replies to the commands decide how the copy goes on.
        if (!run_->target) {
            finished_ = true;
            emit copyEnded();
        }
    }
}

void CopyToViewController::connected(std::shared_ptr<AuditableRedis> target)
{
    // The sheet may have closed between the queued call and now; the run has then already given up
    // its connector.
    if (run_->ended)
        return;
    run_->target = std::move(target);
    closeButton_->setEnabled(false);
    abortButton_->setEnabled(true);
    bool ok = false;
    const qint64 db = dbSelectorButton_->currentData().toLongLong(&ok);
    if (!ok || db <= 0) {
        copyNextKey();
        return;
    }
    // The first key waits for the reply to SELECT. If the server refuses the database, the copy
    // stops before a key could be written to the wrong one.
    hopToMainThread(run_->target->send(QStringLiteral("SELECT"), {RedisArg::int64(db)}))
        .whenComplete([self = QPointer<CopyToViewController>(this)](const Result<RESPValue>& r) {
            // Closed meanwhile: nothing was copied, and nothing is.
            if (!self || self->run_->ended)
                return;
            if (!r.ok())
                return self->stop(DravoError::wrap(r.error()).errorDescription());
            self->copyNextKey();
        });
}

// Ends the copy for a trouble that concerns more than one key, such as a refused SELECT. The
// remaining keys stay uncopied and there is no question to skip or go on.
void CopyToViewController::stop(const QString& text)
{
    statusLabel_->setText(text);
    abortButton_->setEnabled(false);
    closeButton_->setEnabled(true);
    finished_ = true;
    emit copyEnded();
}

void CopyToViewController::copyNextKey()
{
    copyNext(run_);
}

// One step of the copy: takes a key, reads it, restores it, and is called again from the reply. At
// most one key is under way at a time. It works on the shared run instead of capturing the sheet,
// so its handlers can finish their work after the sheet has gone.
void CopyToViewController::copyNext(const std::shared_ptr<Run>& run)
{
    // The sheet shows: it was checked by whoever goes on.
    CopyToViewController* sheet = run->sheet;
    // Abort takes effect here, between two keys; a key whose reads or RESTORE are already sent is
    // completed first.
    if (sheet->aborted_)
        return sheet->finish(true);
    if (run->remaining.isEmpty())
        return sheet->finish(false);
    // Taken from the end, so the keys a, b, c are copied in the order c, b, a.
    const QByteArray name = run->remaining.takeLast();
    run->onItsWay = name;
    run->begun = true;
    // Both reads go out together; the expiry travels with the value.
    auto ttl = run->source->send(QStringLiteral("PTTL"), {RedisArg::data(name)});
    auto dump = run->source->send(QStringLiteral("DUMP"), {RedisArg::data(name)});
    std::vector<vantor::Future<RESPValue>> reads{ttl, dump};
    // Waits for both replies, failed ones included, and gives them in the order of the list: r[0]
    // is PTTL, r[1] is DUMP.
    hopToMainThread(vantor::whenAllComplete(std::move(reads), run->source->eventLoop()))
        .whenSuccess([run, name](const std::vector<Result<RESPValue>>& r) {
            if (run->ended)
                return;
            // Closed while it was read: the key is not copied.
            if (run->sheetGone())
                return run->endWithoutSheet();
            // Cleared only after the check above: when the sheet has gone, the key must still
            // count as on its way, so that outcomeAlert lists it as not copied.
            run->onItsWay.reset();
            CopyToViewController* sheet = run->sheet;
            for (const auto& each : r)
                if (!each.ok())
                    return sheet->keyFailed(name, each.error());
            const auto pttl = r[0].value().intValue();
            const RESPValue& payload = r[1].value();
            // Redis answers DUMP with null and PTTL with -2 for a missing key. Either is enough,
            // as the key may expire between the two reads. It is skipped, not counted as failed.
            if (payload.isNull() || pttl == -2) {
                ++run->skipped;
                sheet->showCounts();
                return copyNext(run);
            }
            if (!run->target || !payload.data())
                return sheet->stop(DravoError::invalidRedisResponse().errorDescription());
            // RESTORE takes the remaining life in milliseconds, and 0 means no expiry. A PTTL of
            // 1500 is passed on as 1500; -1, a key without expiry, becomes 0.
            RedisArgs args{RedisArg::data(name), RedisArg::int64(pttl && *pttl > 0 ? *pttl : 0), RedisArg::resp(payload)};
            if (sheet->overwrite_)
                args.push_back(RedisArg::str("REPLACE"));
            // Marked again for the write: if the sheet closes now, sheetWent leaves the ending to
            // the handler below, which knows whether the key arrived.
            run->onItsWay = name;
            hopToMainThread(run->target->send(QStringLiteral("RESTORE"), std::move(args)))
                .whenComplete([run, name](const Result<RESPValue>& restored) {
                    if (run->ended)
                        return;
                    run->onItsWay.reset();
                    // Closed while it was on its way: its outcome is told
                    // with the copy's, and the copy stops here.
                    if (run->sheetGone()) {
                        if (restored.ok())
                            ++run->copied;
                        else
                            run->refused(name, restored.error());
                        return run->endWithoutSheet();
                    }
                    // The sheet can be used without a further check, because sheetGone() was false
                    // just above.
                    if (!restored.ok())
                        return run->sheet->keyFailed(name, restored.error());
                    ++run->copied;
                    run->sheet->showCounts();
                    copyNext(run);
                });
        });
}

// Counts the failure and asks how to go on. No key is on its way while the question is open, so
// closing the sheet then ends the run at once.
void CopyToViewController::keyFailed(const QByteArray& name, const vantor::Error& error)
{
    run_->refused(name, error);
    showCounts();
    // After the last key there is nothing to skip or abort, so only OK is offered. As answer 0 it
    // leads to copyNextKey, which finds no key left and finishes with "Finished; 1 key was not
    // copied." if this was the only failure.
    const bool last = run_->remaining.isEmpty();
    // Why, in the words of the other sheets' alerts.
    const auto alert = commandWriteAlert(error);
    // trimmed() drops the line break when the alert has no informative text. Errors without such
    // an alert are described by DravoError.
    const QString why = alert ? (alert->messageText + QLatin1Char('\n') + alert->informativeText).trimmed()
                              : DravoError::wrap(error).errorDescription();
    const SheetQuestion question{tr("Failed to copy \"%1\"").arg(cutCharacters(displayString(name), 50)), why,
                                 last ? QStringList{tr("OK")} : QStringList{tr("Skip This Key"), tr("Abort")}};
    askSheetQuestion(this, question, [self = QPointer<CopyToViewController>(this)](int answer) {
        // The sheet closed while it asked: the window was told.
        if (!self || self->run_->ended || self->run_->sheetGone())
            return;
        if (answer == 0)
            self->copyNextKey();
        else
            self->finish(true);
    });
}

void CopyToViewController::finish(bool aborted)
{
    // "Done." only when every key was copied (or was missing on the source).
    if (aborted)
        statusLabel_->setText(tr("Aborted."));
    else if (run_->failed > 0)
        statusLabel_->setText(run_->failed == 1 ? tr("Finished; 1 key was not copied.")
                                                : tr("Finished; %1 keys were not copied.").arg(run_->failed));
    else
        statusLabel_->setText(tr("Done."));
    abortButton_->setEnabled(false);
    closeButton_->setEnabled(true);
    // Set before the signal, so that a receiver that closes the sheet does not make sheetWent
    // treat the copy as cut short.
    finished_ = true;
    emit copyEnded();
}

void CopyToViewController::cancelButtonClick()
{
    // Only sets the flag; copyNext reads it before it takes the next key, and finish(true) then
    // updates the buttons and the status.
    aborted_ = true;
}

} // namespace dravo
