#include "dialogs/CreateKeyViewController.h"

#include "browser/KeyActionNotifications.h"
#include "dialogs/KeySheetSupport.h"
#include "platform/MainThreadExecutor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

std::optional<CreateKeyCommand> createKeyCommand(const CreateKeyType& type, const QByteArray& name)
{
    const RedisArg key = RedisArg::data(name);
    switch (type.kind) {
    case CreateKeyType::Kind::dump:
        return CreateKeyCommand{QStringLiteral("RESTORE"), {key, RedisArg::int64(0), RedisArg::data(type.bytes)}};
    case CreateKeyType::Kind::raw:
        return CreateKeyCommand{QStringLiteral("SET"), {key, RedisArg::data(type.bytes), RedisArg::str("NX")}};
    case CreateKeyType::Kind::rawType:
        break;
    }
    switch (type.type) {
    case RedisKeyType::string:
        return CreateKeyCommand{QStringLiteral("SET"), {key, RedisArg::str("New Key"), RedisArg::str("NX")}};
    case RedisKeyType::list:
        return CreateKeyCommand{QStringLiteral("LPUSH"), {key, RedisArg::str("New Item")}};
    case RedisKeyType::hash:
        return CreateKeyCommand{QStringLiteral("HSETNX"), {key, RedisArg::str("New Field"), RedisArg::str("New Value")}};
    case RedisKeyType::set:
        return CreateKeyCommand{QStringLiteral("SADD"), {key, RedisArg::str("New Item")}};
    case RedisKeyType::zset:
        return CreateKeyCommand{QStringLiteral("ZADD"),
                                {key, RedisArg::str("NX"), RedisArg::int64(0), RedisArg::str("New Item")}};
    case RedisKeyType::stream:
        return CreateKeyCommand{QStringLiteral("XADD"),
                                {key, RedisArg::str("*"), RedisArg::str("New Field"), RedisArg::str("New Value")}};
    default:
        return std::nullopt;
    }
}

bool createReplyFoundKey(const CreateKeyType& type, const RESPValue& reply)
{
    if (type.kind == CreateKeyType::Kind::raw || (type.kind == CreateKeyType::Kind::rawType && type.type == RedisKeyType::string))
        return reply.isNull(); // SET … NX did not set
    if (type.kind != CreateKeyType::Kind::rawType)
        return false;
    const auto n = reply.intValue();
    switch (type.type) {
    case RedisKeyType::hash:
    case RedisKeyType::set:
    case RedisKeyType::zset:
        return n == 0; // the field or member was there already
    case RedisKeyType::list:
        return n && *n > 1; // the list held items already
    default:
        return false;
    }
}

CreateKeyViewController::CreateKeyViewController(std::shared_ptr<AuditableRedis> redis, CreateKeyType type,
                                                 WeakKeyUIActionDelegate delegate, QWidget* parent)
    : ModalSheet(parent), redis_(std::move(redis)), type_(std::move(type)), delegate_(std::move(delegate))
{
    setObjectName(QStringLiteral("createKeySheet"));
    label_ = new QLabel(tr("Key name:"), this);
    textField_ = new QLineEdit(this);
    textField_->setObjectName(QStringLiteral("keyName"));
    textField_->setMinimumWidth(380);
    textField_->setMinimumHeight(40);
    contentLayout()->addWidget(label_);
    contentLayout()->addSpacing(8);
    contentLayout()->addWidget(textField_);
    finishButtons();
    saveButton()->setEnabled(false);
    connect(textField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { saveButton()->setEnabled(!text.isEmpty()); });
}

QString CreateKeyViewController::saveButtonTitle() const
{
    return tr("Create");
}

void CreateKeyViewController::alreadyExists()
{
    presentAlert(this, {tr("Failed to Create"), tr("The key already exists."), Alert::Style::warning});
}

void CreateKeyViewController::save()
{
    if (!redis_ || textField_->text().isEmpty())
        return;
    const QByteArray name = textField_->text().toUtf8();
    hopToMainThread(redis_->send(QStringLiteral("EXISTS"), {RedisArg::data(name)}))
        .whenComplete([self = QPointer<CreateKeyViewController>(this), name](const Result<RESPValue>& r) {
            if (!self)
                return;
            if (!r.ok())
                return showSheetError(self, r.error());
            if (r.value().intValue() == 1)
                return self->alreadyExists();
            self->createKey(name);
        });
}

void CreateKeyViewController::createKey(const QByteArray& name)
{
    auto command = createKeyCommand(type_, name);
    if (!command)
        return;
    hopToMainThread(redis_->send(command->command, std::move(command->args)))
        .whenComplete([self = QPointer<CreateKeyViewController>(this), name](const Result<RESPValue>& r) {
            if (!self)
                return;
            if (!r.ok())
                return showSheetError(self, r.error());
            // Another client made the key between the check and now.
            if (createReplyFoundKey(self->type_, r.value()))
                return self->alreadyExists();
            self->didCreateKey(name);
        });
}

void CreateKeyViewController::didCreateKey(const QByteArray& name)
{
    if (KeyUIActionDelegate* d = delegate_.get()) {
        const std::optional<RedisKeyType> type =
            type_.kind == CreateKeyType::Kind::rawType ? std::optional(type_.type) : std::nullopt;
        KeyActionNotifications::postKeyCreated({name, type}, d->getConfigId().value_or(QString()),
                                               d->getDB().value_or(0), d->getWindowId());
    }
    dismiss();
}

} // namespace dravo
