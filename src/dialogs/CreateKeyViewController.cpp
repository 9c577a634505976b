#include "dialogs/CreateKeyViewController.h"

#include "browser/KeyActionNotifications.h"
#include "dialogs/KeySheetSupport.h"
#include "model/CommandText.h"
#include "platform/MainThreadExecutor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

namespace {

// KEYS[1] key; ARGV a command and its arguments after the key, run only
// while the key does not exist. 0: it existed, nothing was written.
const char* const createIfAbsentScript =
    "if redis.call('EXISTS', KEYS[1]) == 1 then return 0 end\n"
    "redis.call(ARGV[1], KEYS[1], unpack(ARGV, 2))\n"
    "return 1\n";

CreateKeyCommand ifAbsent(const RedisArg& key, QStringList commandAndArgs)
{
    RedisArgs args{RedisArg::str(QString::fromLatin1(createIfAbsentScript)), RedisArg::int64(1), key};
    for (const QString& arg : commandAndArgs)
        args.push_back(RedisArg::str(arg));
    // The same as a transaction: EXISTS after WATCH, then the command.
    CheckedServerWrite checked{createIfAbsentScript, RedisArgs(args.begin() + 2, args.end()), {},
                               scriptNumber(1)};
    RedisArgs written{key};
    for (const QString& arg : commandAndArgs.mid(1))
        written.push_back(RedisArg::str(arg));
    checked.transaction = {*key.bytes(),
                           {{QStringLiteral("EXISTS"), {key}}},
                           {{commandAndArgs.front(), std::move(written)}},
                           [](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
                               if (!reads[0].ok())
                                   return reads[0].error();
                               if (reads[0].value().intValue() != 0)
                                   return WatchedTransaction::Decision{scriptNumber(0), std::nullopt};
                               return WatchedTransaction::Decision{};
                           }};
    return CreateKeyCommand{QStringLiteral("EVAL"), std::move(args), std::move(checked)};
}

} // namespace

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
        return ifAbsent(key, {QStringLiteral("LPUSH"), QStringLiteral("New Item")});
    case RedisKeyType::hash:
        return ifAbsent(key, {QStringLiteral("HSET"), QStringLiteral("New Field"), QStringLiteral("New Value")});
    case RedisKeyType::set:
        return ifAbsent(key, {QStringLiteral("SADD"), QStringLiteral("New Item")});
    case RedisKeyType::zset:
        return ifAbsent(key, {QStringLiteral("ZADD"), QStringLiteral("0"), QStringLiteral("New Item")});
    case RedisKeyType::stream:
        return ifAbsent(key,
                        {QStringLiteral("XADD"), QStringLiteral("*"), QStringLiteral("New Field"), QStringLiteral("New Value")});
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
    return reply.intValue() == 0; // the key existed: the script wrote nothing
}

CreateKeyViewController::CreateKeyViewController(std::shared_ptr<AuditableRedis> redis, CreateKeyType type,
                                                 WeakKeyUIActionDelegate delegate, QWidget* parent)
    : ModalSheet(parent), redis_(std::move(redis)), type_(std::move(type)), delegate_(std::move(delegate))
{
    setObjectName(QStringLiteral("createKeySheet"));
    if (KeyUIActionDelegate* d = delegate_.get())
        db_ = d->getDB();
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
    const QString key = quotedName(name);
    const ActionDescription action{
        type_.kind == CreateKeyType::Kind::rawType
            ? tr("Creates the %1 %2, only if no key of that name exists on the server.")
                  .arg(displayName(type_.type).toLower(), key)
            : tr("Creates %1, only if no key of that name exists on the server.").arg(key)};
    if (command->checked)
        command->checked->action = action;
    hopToMainThread(command->checked ? sendCheckedWrite(redis_, std::move(*command->checked), db_)
                                     : redis_->send(command->command, std::move(command->args), action))
        .whenComplete([self = QPointer<CreateKeyViewController>(this), name](const Result<RESPValue>& r) {
            if (!self)
                return;
            if (!r.ok())
                return showSheetError(self, r.error(), WrittenKey::toBeCreated);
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
