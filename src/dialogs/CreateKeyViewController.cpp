/*
 * Builds and sends the command that creates one new key with placeholder, dumped or raw content,
 * and refuses a name that is taken. save() first asks the server with EXISTS, and createKey() then
 * sends a write that itself leaves an existing key alone, so a key that appears between the two
 * steps is still not overwritten. createKeyCommand() picks the command and createReplyFoundKey()
 * reads its reply, so the two must agree on what each form answers for a taken name. Each reply
 * handler holds the sheet through a QPointer and carries its own copy of what was written, because
 * the sheet can be gone before the reply arrives.
 */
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

// Builds the same guarded write twice: as an EVAL call and as a checked write that also has a
// transaction form. For a list the script form is EVAL, script, 1, key, LPUSH, New Item, while the
// transaction reads EXISTS key and then runs LPUSH key New Item. Both answer 0 when the key
// existed, so the caller needs no knowledge of which one ran.
CreateKeyCommand ifAbsent(const RedisArg& key, QStringList commandAndArgs)
{
    // The 1 is the number of keys EVAL expects before the arguments. It puts the name in KEYS[1]
    // and the command name in ARGV[1]; the script inserts the key between the command and the
    // rest. The checked write below skips these first two entries and takes only the key and the
    // ARGV part.
    RedisArgs args{RedisArg::str(QString::fromLatin1(createIfAbsentScript)), RedisArg::int64(1), key};
    for (const QString& arg : commandAndArgs)
        args.push_back(RedisArg::str(arg));
    // The same as a transaction: EXISTS after WATCH, then the command.
    CheckedServerWrite checked{createIfAbsentScript, RedisArgs(args.begin() + 2, args.end()), {},
                               scriptNumber(1)};
    // In the transaction the command name travels apart from its arguments, so the key comes first
    // here and mid(1) drops the name.
    RedisArgs written{key};
    for (const QString& arg : commandAndArgs.mid(1))
        written.push_back(RedisArg::str(arg));
    // Dereferencing bytes() relies on the key argument holding bytes; createKeyCommand() makes it
    // with RedisArg::data().
    checked.transaction = {*key.bytes(),
                           {{QStringLiteral("EXISTS"), {key}}},
                           {{commandAndArgs.front(), std::move(written)}},
                           [](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
                               if (!reads[0].ok())
                                   return reads[0].error();
                               // An existing key ends the transaction with the script's own
                               // answer, 0, in place of the write.
                               if (reads[0].value().intValue() != 0)
                                   return WatchedTransaction::Decision{scriptNumber(0), std::nullopt};
                               return WatchedTransaction::Decision{};
                           }};
    return CreateKeyCommand{QStringLiteral("EVAL"), std::move(args), std::move(checked)};
}

} // namespace

std::optional<CreateKeyCommand> createKeyCommand(const CreateKeyType& type, const QByteArray& name)
{
    // The name is passed as raw bytes, so it reaches the server exactly as encoded by the caller.
    const RedisArg key = RedisArg::data(name);
    switch (type.kind) {
    case CreateKeyType::Kind::dump:
        // A time to live of 0 restores the key without an expiry. Without REPLACE the server
        // answers a taken name with an error, not with a special value.
        return CreateKeyCommand{QStringLiteral("RESTORE"), {key, RedisArg::int64(0), RedisArg::data(type.bytes)}};
    case CreateKeyType::Kind::raw:
        return CreateKeyCommand{QStringLiteral("SET"), {key, RedisArg::data(type.bytes), RedisArg::str("NX")}};
    case CreateKeyType::Kind::rawType:
        break;
    }
    switch (type.type) {
    case RedisKeyType::string:
        // SET has its own NX condition, so a string needs no script. The collection commands below
        // would add to an existing key of the same type, which is why they go through ifAbsent().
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

// Reads the reply according to the form createKeyCommand() chose: null for SET with NX, 0 for the
// script. A new form there needs its case here, or a refused creation is announced as a created
// key.
bool createReplyFoundKey(const CreateKeyType& type, const RESPValue& reply)
{
    if (type.kind == CreateKeyType::Kind::raw || (type.kind == CreateKeyType::Kind::rawType && type.type == RedisKeyType::string))
        return reply.isNull(); // SET … NX did not set
    // RESTORE reports a taken name as an error, which the caller has handled before asking here.
    if (type.kind != CreateKeyType::Kind::rawType)
        return false;
    return reply.intValue() == 0; // the key existed: the script wrote nothing
}

CreateKeyViewController::CreateKeyViewController(std::shared_ptr<AuditableRedis> redis, CreateKeyType type,
                                                 WeakKeyUIActionDelegate delegate, QWidget* parent)
    : ModalSheet(parent), redis_(std::move(redis)), type_(std::move(type)), delegate_(std::move(delegate))
{
    setObjectName(QStringLiteral("createKeySheet"));
    // The database, configuration and window are read once, at opening, so a later change in the
    // key list does not move the key being created or its announcement.
    if (KeyUIActionDelegate* d = delegate_.get()) {
        db_ = d->getDB();
        configId_ = d->getConfigId().value_or(QString());
        windowId_ = d->getWindowId();
    }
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

Alert CreateKeyViewController::alreadyExistsAlert()
{
    return {tr("Failed to Create"), tr("The key already exists."), Alert::Style::warning};
}

SheetWrite CreateKeyViewController::writeOf(const QByteArray& name) const
{
    return SheetWrite{KeyContentContext{redis_, name, std::nullopt, configId_, db_.value_or(0)},
                      WrittenKey::toBeCreated};
}

void CreateKeyViewController::save()
{
    if (!redis_ || textField_->text().isEmpty())
        return;
    const QByteArray name = textField_->text().toUtf8();
    // This check only gives an early, clear answer; the guard that counts is in the write itself.
    // The SheetWrite is built now, so the handler uses the name as it was when Create was pressed,
    // even if the field is edited meanwhile.
    hopToMainThread(redis_->send(QStringLiteral("EXISTS"), {RedisArg::data(name)}))
        .whenComplete([self = QPointer<CreateKeyViewController>(this), written = writeOf(name)](const Result<RESPValue>& r) {
            if (!r.ok())
                return showSheetReadError(self, written, written.key.name, r.error());
            // Cancelled before the key was sent: nothing is.
            if (!sheetShows(self))
                return;
            if (r.value().intValue() == 1)
                return presentAlert(self, alreadyExistsAlert());
            self->createKey(written.key.name);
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
    // The description goes inside the checked write when there is one, and must be set before that
    // write is moved into the send below. A plain command gets it as an argument of send().
    if (command->checked)
        command->checked->action = action;
    // What follows the reply is done whether or not the sheet still shows:
    // the user may press Cancel while the key is on its way.
    hopToMainThread(command->checked ? sendCheckedWrite(redis_, std::move(*command->checked), db_)
                                     : redis_->send(command->command, std::move(command->args), action))
        .whenComplete([self = QPointer<CreateKeyViewController>(this), written = writeOf(name), type = type_,
                       windowId = windowId_](const Result<RESPValue>& r) {
            if (!r.ok())
                return showSheetError(self, written, r.error());
            // Another client made the key between the check and now.
            if (createReplyFoundKey(type, r.value()))
                return showSheetAlert(self, written, alreadyExistsAlert());
            didCreateKey(self, written, type, windowId);
        });
}

void CreateKeyViewController::didCreateKey(QPointer<CreateKeyViewController> self, const SheetWrite& written,
                                           const CreateKeyType& type, std::optional<qint64> windowId)
{
    // Listed whether or not the sheet still shows.
    const std::optional<RedisKeyType> keyType =
        type.kind == CreateKeyType::Kind::rawType ? std::optional(type.type) : std::nullopt;
    // The key type is passed only for a placeholder key; for content from a file it stays empty,
    // as the sheet does not know what type the payload restored to.
    KeyActionNotifications::postKeyCreated({written.key.name, keyType}, written.key.configId, written.key.db,
                                           windowId);
    const QString name = quotedName(written.key.name);
    sheetWriteMade(self, written,
                   type.kind == CreateKeyType::Kind::rawType
                       ? tr("The %1 %2 was created in database %3.")
                             .arg(displayName(type.type).toLower(), name)
                             .arg(written.key.db)
                       : tr("%1 was created in database %2 from the file.").arg(name).arg(written.key.db));
}

} // namespace dravo
