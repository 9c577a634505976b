#include "dialogs/CopyToViewController.h"

#include "connect/ConnectionStatusText.h"
#include "connect/RedisConnector.h"
#include "connect/RedisConnectorDelegate.h"
#include "dialogs/KeySheetSupport.h"
#include "model/DisplayHelpers.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "values/WriteRefusal.h"

#include <QCheckBox>
#include <QComboBox>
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
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == n) {
            const qsizetype end = finder.position();
            return end < text.size() ? text.left(end) + QChar(0x2026) : text;
        }
    }
    return text;
}

CopyToViewController::PromptPresenter& promptPresenter()
{
    static CopyToViewController::PromptPresenter presenter = [](QWidget* sheet, std::shared_ptr<PasswordPrompt> prompt) {
        auto* dialog = new QInputDialog(sheet);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setLabelText(prompt->title());
        dialog->setTextEchoMode(QLineEdit::Password);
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
        if (owner)
            promptPresenter()(owner, std::move(prompt));
        else
            prompt->answer(std::nullopt);
    }
    QPointer<CopyToViewController> owner;
};

void CopyToViewController::setPromptPresenter(PromptPresenter presenter)
{
    promptPresenter() = std::move(presenter);
}

CopyToViewController::CopyToViewController(ConfigPtr target, QList<QByteArray> keys,
                                           std::shared_ptr<AuditableRedis> source, AlertPresenter& alerts,
                                           Keychain& keychain, QWidget* parent)
    : QDialog(parent), remainingKeys_(std::move(keys)), sourceRedis_(std::move(source)), alerts_(alerts),
      keychain_(keychain)
{
    setObjectName(QStringLiteral("copyToSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // A private copy: its protection level changes for the copy only.
    config_ = std::make_shared<Config>(*target);

    const QString name = copyTargetDisplayName(config_->name);
    label_ = new QLabel(remainingKeys_.size() == 1 ? tr("Copy 1 key to %1").arg(name)
                                                   : tr("Copy %1 keys to %2").arg(remainingKeys_.size()).arg(name),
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
    for (int db = 0; db < 100; ++db)
        dbSelectorButton_->addItem(tr("DB %1").arg(db), db);
    overwriteButton_ = new QCheckBox(tr("Replace keys that exist on the target"), this);
    overwriteButton_->setObjectName(QStringLiteral("overwrite"));
    startButton_ = new QPushButton(tr("Start"), this);
    startButton_->setObjectName(QStringLiteral("startButton"));
    startButton_->setDefault(true);
    abortButton_ = new QPushButton(tr("Abort"), this);
    abortButton_->setObjectName(QStringLiteral("abortButton"));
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
}

CopyToViewController::~CopyToViewController()
{
    if (forwarder_)
        forwarder_->owner = nullptr;
}

void CopyToViewController::setCount(qint64& count, QLabel* label, qint64 value)
{
    count = value;
    label->setText(QString::number(value));
}

void CopyToViewController::startButtonClick()
{
    // A connection that asks before writes is asked once, here, before the
    // sheet connects to it: the copy's writes then go without a question.
    if (config_->protectionLevel == ProtectionLevel::alert) {
        const qsizetype count = remainingKeys_.size();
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
        SheetQuestion question{what.arg(keys, QString::number(db), target),
                               tr("This connection asks before every write.") + QLatin1Char(' ') + existing,
                               {replace ? tr("Copy and Replace") : tr("Copy"), tr("Cancel")}};
        question.firstIsDestructive = replace;
        askSheetQuestion(this, question, [self = QPointer<CopyToViewController>(this)](int answer) {
            if (self && answer == 0)
                self->start();
        });
        return;
    }
    start();
}

void CopyToViewController::start()
{
    startButton_->setEnabled(false);
    abortButton_->setEnabled(false);
    dbSelectorButton_->setEnabled(false);
    overwriteButton_->setEnabled(false);
    closeButton_->setEnabled(true);
    overwrite_ = overwriteButton_->isChecked();
    config_->protectionLevel = ProtectionLevel::normal;
    connector_ = std::make_unique<RedisConnector>(config_, alerts_, keychain_);
    forwarder_ = std::make_shared<ConnectorForwarder>(this);
    connector_->setDelegate(forwarder_);
    connector_->connect();
}

void CopyToViewController::statusChanged(const ConnectionStatus& status)
{
    if (finished_)
        return;
    statusLabel_->setText(connectionStatusText(config_.get(), status));
    if (status.isProblem()) {
        abortButton_->setEnabled(false);
        closeButton_->setEnabled(true);
        if (!targetRedis_) {
            finished_ = true;
            emit copyEnded();
        }
    }
}

void CopyToViewController::connected(std::shared_ptr<AuditableRedis> target)
{
    targetRedis_ = std::move(target);
    closeButton_->setEnabled(false);
    abortButton_->setEnabled(true);
    bool ok = false;
    const qint64 db = dbSelectorButton_->currentData().toLongLong(&ok);
    if (!ok || db <= 0) {
        copyNextKey();
        return;
    }
    hopToMainThread(targetRedis_->send(QStringLiteral("SELECT"), {RedisArg::int64(db)}))
        .whenComplete([self = QPointer<CopyToViewController>(this)](const Result<RESPValue>& r) {
            if (!self)
                return;
            if (!r.ok())
                return self->stop(DravoError::wrap(r.error()).errorDescription());
            self->copyNextKey();
        });
}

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
    if (aborted_)
        return finish(true);
    if (remainingKeys_.isEmpty())
        return finish(false);
    const QByteArray name = remainingKeys_.takeLast();
    // Both reads go out together; the expiry travels with the value.
    auto ttl = sourceRedis_->send(QStringLiteral("PTTL"), {RedisArg::data(name)});
    auto dump = sourceRedis_->send(QStringLiteral("DUMP"), {RedisArg::data(name)});
    std::vector<vantor::Future<RESPValue>> reads{ttl, dump};
    hopToMainThread(vantor::whenAllComplete(std::move(reads), sourceRedis_->eventLoop()))
        .whenSuccess([self = QPointer<CopyToViewController>(this), name](const std::vector<Result<RESPValue>>& r) {
            if (!self)
                return;
            for (const auto& each : r)
                if (!each.ok())
                    return self->keyFailed(name, each.error());
            const auto pttl = r[0].value().intValue();
            const RESPValue& payload = r[1].value();
            if (payload.isNull() || pttl == -2) {
                self->setCount(self->skippedCount_, self->skippedLabel_, self->skippedCount_ + 1);
                return self->copyNextKey();
            }
            if (!self->targetRedis_ || !payload.data())
                return self->stop(DravoError::invalidRedisResponse().errorDescription());
            RedisArgs args{RedisArg::data(name), RedisArg::int64(pttl && *pttl > 0 ? *pttl : 0), RedisArg::resp(payload)};
            if (self->overwrite_)
                args.push_back(RedisArg::str("REPLACE"));
            hopToMainThread(self->targetRedis_->send(QStringLiteral("RESTORE"), std::move(args)))
                .whenComplete([self, name](const Result<RESPValue>& restored) {
                    if (!self)
                        return;
                    if (!restored.ok())
                        return self->keyFailed(name, restored.error());
                    self->setCount(self->passedCount_, self->passedLabel_, self->passedCount_ + 1);
                    self->copyNextKey();
                });
        });
}

void CopyToViewController::keyFailed(const QByteArray& name, const vantor::Error& error)
{
    setCount(failedCount_, failedLabel_, failedCount_ + 1);
    const bool last = remainingKeys_.isEmpty();
    // Why, in the words of the other sheets' alerts.
    const auto alert = commandWriteAlert(error);
    const QString why = alert ? (alert->messageText + QLatin1Char('\n') + alert->informativeText).trimmed()
                              : DravoError::wrap(error).errorDescription();
    const SheetQuestion question{tr("Failed to copy \"%1\"").arg(cutCharacters(displayString(name), 50)), why,
                                 last ? QStringList{tr("OK")} : QStringList{tr("Skip This Key"), tr("Abort")}};
    askSheetQuestion(this, question, [self = QPointer<CopyToViewController>(this)](int answer) {
        if (!self)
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
    else if (failedCount_ > 0)
        statusLabel_->setText(failedCount_ == 1 ? tr("Finished; 1 key was not copied.")
                                                : tr("Finished; %1 keys were not copied.").arg(failedCount_));
    else
        statusLabel_->setText(tr("Done."));
    abortButton_->setEnabled(false);
    closeButton_->setEnabled(true);
    finished_ = true;
    emit copyEnded();
}

void CopyToViewController::cancelButtonClick()
{
    aborted_ = true;
}

} // namespace dravo
