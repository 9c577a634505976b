/*
 * Supplies the menu items for keys and carries out their actions. Each action asks the delegate
 * for the current key, selection, connection and window when it is triggered, and gives up quietly
 * if a needed part is missing. Dialogs and windows go through the services object, while exports
 * and deletions send commands and finish in a callback on the main thread. As this object may be
 * gone by then, those callbacks hold it through a QPointer and fall back to the shared services to
 * report a failure.
 */
#include "browser/KeyMenuItems.h"

#include "browser/KeyActionNotifications.h"
#include "browser/KeyActionServices.h"
#include "browser/KeyDeletion.h"
#include "browser/KeyExport.h"
#include "connect/WatchedTransaction.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "model/ConnectionMenu.h"
#include "model/DisplayHelpers.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

KeyMenuItems::KeyMenuItems(QObject* parent) : QObject(parent) {}

// Both submenus are created without a parent, and QAction::setMenu does not take ownership, so
// they are deleted here. Either may still be null if updateMenu never ran.
KeyMenuItems::~KeyMenuItems()
{
    delete saveMenu_;
    delete copyToMenu_;
}

KeyActionServices* KeyMenuItems::services() const
{
    // Services set on this object win over the shared ones. The result can be null, so callers
    // test it before use.
    return services_ ? services_ : KeyActionServices::shared();
}

// Creates the action on first use and stores it in the caller's slot; later calls return the same
// object and ignore the title. A null handler is for items that only carry a submenu.
QAction* KeyMenuItems::item(QAction*& slot, const QString& title, void (KeyMenuItems::*action)())
{
    if (!slot) {
        slot = new QAction(title, this);
        if (action)
            connect(slot, &QAction::triggered, this, action);
    }
    return slot;
}

QAction* KeyMenuItems::copyMenuItem() { return item(copy_, tr("Copy Key Name"), &KeyMenuItems::copyKeyName); }
QAction* KeyMenuItems::openMenuItem() { return item(open_, tr("Open in New Window"), &KeyMenuItems::openInNewWindow); }
QAction* KeyMenuItems::openNewTabMenuItem() { return item(openTab_, tr("Open in New Tab"), &KeyMenuItems::openInNewTab); }
QAction* KeyMenuItems::refreshMenuItem() { return item(refresh_, tr("Refresh"), &KeyMenuItems::refreshKey); }
QAction* KeyMenuItems::saveFileMenuItem() { return item(saveFile_, tr("Save to File"), nullptr); }
QAction* KeyMenuItems::copyToMenuItem() { return item(copyTo_, tr("Copy to"), nullptr); }
QAction* KeyMenuItems::dumpFileMenuItem() { return item(dump_, tr("Dump File..."), &KeyMenuItems::dumpToFile); }
QAction* KeyMenuItems::rawFileMenuItem() { return item(raw_, tr("Raw File..."), &KeyMenuItems::saveToRawFile); }
QAction* KeyMenuItems::jsonFileMenuItem() { return item(json_, tr("JSON File..."), &KeyMenuItems::saveToJSONFile); }
QAction* KeyMenuItems::renameMenuItem() { return item(rename_, tr("Rename..."), &KeyMenuItems::renameKey); }
QAction* KeyMenuItems::deleteMenuItem() { return item(delete_, tr("Delete Key"), &KeyMenuItems::deleteKeys); }
QAction* KeyMenuItems::duplicateMenuItem()
{
    // The outer test keeps the shortcut from being set again on each call; item() alone would be
    // enough to create the action.
    if (!duplicate_) {
        item(duplicate_, tr("Duplicate..."), &KeyMenuItems::duplicateKey);
        duplicate_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
        // The shortcut works while the focus is in the widget holding the action or in one of its
        // children, which is what setShortcutHost relies on.
        duplicate_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    return duplicate_;
}

void KeyMenuItems::setShortcutHost(QWidget* host)
{
    // A menu shows the shortcut; the host's own copy of the item makes it act.
    host->addAction(duplicateMenuItem());
}

namespace {

// Calls itself for nested groups. An entry without a configId becomes an action that does nothing
// when chosen.
void fillConnectionMenu(QMenu* menu, const std::vector<ConnectionMenuEntry>& entries, KeyMenuItems* model)
{
    for (const ConnectionMenuEntry& entry : entries) {
        if (entry.submenu) {
            QMenu* sub = menu->addMenu(entry.title);
            sub->setEnabled(entry.enabled);
            fillConnectionMenu(sub, *entry.submenu, model);
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        if (entry.configId) {
            // Copied because the entries are local to fillCopyToMenu and gone long before the
            // action is triggered.
            const QString id = *entry.configId;
            QObject::connect(action, &QAction::triggered, model, [model, id] { model->copyTo(id); });
        }
    }
}

} // namespace

void KeyMenuItems::fillCopyToMenu(QMenu* menu)
{
    // Clearing first lets the same menu be filled again on each opening without doubling its
    // entries.
    menu->clear();
    const auto entries = savedConnectionsMenu(ConfigManager::shared(), SettingsStore::standard(),
                                              delegate_ ? delegate_->getConfigId() : std::nullopt);
    fillConnectionMenu(menu, entries, this);
}

// Appends to the given menu without clearing it, so the caller passes an empty one or accepts what
// is there. The actions are shared between calls: their enabled state, visibility and text reflect
// the latest call, even in a menu filled earlier.
void KeyMenuItems::updateMenu(QMenu* menu, qsizetype selectedCount)
{
    const bool single = selectedCount == 1;
    menu->addAction(openMenuItem());
    openMenuItem()->setEnabled(single);
    menu->addAction(openNewTabMenuItem());
    openNewTabMenuItem()->setEnabled(single);
    menu->addSeparator();
    menu->addAction(copyMenuItem());
    copyMenuItem()->setEnabled(single);
    menu->addAction(refreshMenuItem());
    refreshMenuItem()->setEnabled(single);
    menu->addSeparator();

    // The save submenu is built once and reused; only the visibility of its entries changes with
    // the key.
    if (!saveMenu_) {
        saveMenu_ = new QMenu;
        saveMenu_->addAction(dumpFileMenuItem());
        saveMenu_->addAction(rawFileMenuItem());
        saveMenu_->addAction(jsonFileMenuItem());
        saveFileMenuItem()->setMenu(saveMenu_);
        dumpFileMenuItem()->setEnabled(true);
    }
    menu->addAction(saveFileMenuItem());
    saveFileMenuItem()->setEnabled(single);
    if (single) {
        const std::optional<RedisKey> key = delegate_ ? delegate_->getCurrentKey() : std::nullopt;
        // Without a delegate, a key or a loaded type this stays empty. An empty optional equals no
        // enumerator, so the raw and JSON entries are then hidden and only the dump remains.
        const std::optional<RedisKeyType> type = key ? key->type : std::nullopt;
        dumpFileMenuItem()->setVisible(true);
        rawFileMenuItem()->setVisible(type == RedisKeyType::string);
        const bool jsonForm = type == RedisKeyType::list || type == RedisKeyType::hash || type == RedisKeyType::set ||
                              type == RedisKeyType::zset || type == RedisKeyType::rejson;
        jsonFileMenuItem()->setVisible(jsonForm);
    }

    // The saved connections as they are now, and again each time the
    // submenu opens: a menu built once (a key's view) lists a connection
    // saved since.
    QMenu* fresh = new QMenu;
    fillCopyToMenu(fresh);
    // Connected to the menu it refills, so the connection and the captured pointer go together
    // when that menu is replaced.
    connect(fresh, &QMenu::aboutToShow, this, [this, fresh] { fillCopyToMenu(fresh); });
    copyToMenuItem()->setMenu(fresh);
    // The action already points to the new menu when the old one is deleted, so it is never left
    // with a dangling submenu.
    delete std::exchange(copyToMenu_, fresh);
    copyToMenuItem()->setEnabled(true);
    menu->addAction(copyToMenuItem());

    menu->addSeparator();
    menu->addAction(duplicateMenuItem());
    duplicateMenuItem()->setEnabled(single);
    menu->addAction(renameMenuItem());
    renameMenuItem()->setEnabled(single);
    menu->addAction(deleteMenuItem());
    deleteMenuItem()->setEnabled(true);
    // Set on each call because the action is reused: one selected key gives "Delete Key", three
    // give "Delete 3 Keys".
    deleteMenuItem()->setText(single ? tr("Delete Key") : tr("Delete %1 Keys").arg(selectedCount));
}

std::optional<QString> KeyMenuItems::effectiveConfigId() const
{
    // An id set on this object takes precedence over the delegate's.
    if (configId)
        return configId;
    // A host that hands its connection over later answers for it.
    KeyUIActionDelegate* d = delegate_.get();
    return d ? d->getConfigId() : std::nullopt;
}

// Collects what an action on a single key needs, or returns nothing if any part is missing. A
// result therefore also proves that delegate_ was set, and duplicateKey, renameKey and expireKey
// use it without a test of their own.
std::optional<KeyContentContext> KeyMenuItems::makeContext() const
{
    KeyUIActionDelegate* d = delegate_.get();
    const auto configId = effectiveConfigId();
    if (!d || !configId)
        return std::nullopt;
    const auto key = d->getCurrentKey();
    if (!key)
        return std::nullopt;
    auto redis = d->getRedis();
    if (!redis)
        return std::nullopt;
    const auto db = d->getDB();
    if (!db)
        return std::nullopt;
    return KeyContentContext{std::move(redis), key->name, key->type, *configId, *db};
}

void KeyMenuItems::copyKeyName()
{
    KeyUIActionDelegate* d = delegate_.get();
    if (!d)
        return;
    const auto key = d->getCurrentKey();
    if (!key)
        return;
    // A key name may hold any bytes. One that is not valid UTF-8 is replaced by a placeholder text
    // instead of being copied in damaged form.
    QGuiApplication::clipboard()->setText(isValidUtf8(key->name) ? QString::fromUtf8(key->name)
                                                                  : tr("{BINARY DATA}"));
}

void KeyMenuItems::openInNewWindow()
{
    KeyUIActionDelegate* d = delegate_.get();
    if (!d || !services())
        return;
    const auto key = d->getCurrentKey();
    // Each lookup depends on the one before, so testing db alone is enough to know that key and id
    // are set too.
    const auto id = key ? d->getConfigId() : std::nullopt;
    const auto db = id ? d->getDB() : std::nullopt;
    if (!db)
        return;
    // A connection that is no longer saved opens nothing. The null window is what sets this call
    // apart from openInNewTab, which passes its own window.
    if (ConfigPtr config = ConfigManager::shared().find(*id))
        services()->openConnectionWindow(config, *db, key->name, nullptr);
}

void KeyMenuItems::openInNewTab()
{
    KeyUIActionDelegate* d = delegate_.get();
    if (!d || !services())
        return;
    const auto key = d->getCurrentKey();
    const auto id = key ? d->getConfigId() : std::nullopt;
    const auto db = id ? d->getDB() : std::nullopt;
    if (!db)
        return;
    ConfigPtr config = ConfigManager::shared().find(*id);
    // A tab needs a window to go into, so without one nothing is opened.
    QWidget* window = config ? d->getWindow() : nullptr;
    if (window)
        services()->openConnectionWindow(config, *db, key->name, window);
}

void KeyMenuItems::refreshKey()
{
    // Nothing is reloaded here: the context travels with the notification, and whoever observes it
    // does the work.
    if (auto context = makeContext())
        NotificationCenter::defaultCenter().post(QStringLiteral("refreshKey"), nullptr,
                                                 UserInfo().setObject(QStringLiteral("context"), *context));
}

void KeyMenuItems::copyTo(const QString& targetConfigId)
{
    KeyUIActionDelegate* d = delegate_.get();
    ConfigPtr config = ConfigManager::shared().find(targetConfigId);
    if (!d || !config || !services())
        return;
    // Takes the whole selection, not just the current key, so this item stays enabled for several
    // keys.
    const QList<QByteArray> names = d->getSelectedKeyNames();
    auto redis = d->getRedis();
    QWidget* window = d->getWindow();
    if (names.isEmpty() || !redis || !window)
        return;
    services()->presentCopyTo(config, names, redis, window);
}

void KeyMenuItems::duplicateKey()
{
    // One key at a time: with several selected the item shows disabled, and
    // its shortcut does nothing either.
    if (!delegate_ || delegate_->getSelectedKeyNames().size() != 1)
        return;
    auto context = makeContext();
    // Asks for the window only if there is a context, since only then is the delegate known to
    // exist.
    QWidget* window = context ? delegate_->getWindow() : nullptr;
    if (window && services())
        services()->presentDuplicateKey(std::move(*context), delegate_, window);
}

void KeyMenuItems::renameKey()
{
    // Acts on the delegate's current key; unlike duplicateKey it does not check how many are
    // selected.
    auto context = makeContext();
    QWidget* window = context ? delegate_->getWindow() : nullptr;
    if (window && services())
        services()->presentRenameKey(std::move(*context), delegate_, window);
}

void KeyMenuItems::expireKey()
{
    auto context = makeContext();
    QWidget* window = context ? delegate_->getWindow() : nullptr;
    if (window && services())
        services()->presentExpireKey(std::move(*context), std::nullopt, window);
}

// ---- exports ----

void KeyMenuItems::dumpToFile()
{
    // DUMP replies with the server's serialised form of the value, which works for any type, and
    // those bytes are saved unchanged.
    if (auto context = makeContext())
        exportWith(QStringLiteral("DUMP"), {RedisArg::data(context->name)}, false);
}

void KeyMenuItems::saveToRawFile()
{
    // GET works only on strings; updateMenu shows this entry only for them, and an error reply for
    // another type would be shown as an alert.
    if (auto context = makeContext())
        exportWith(QStringLiteral("GET"), {RedisArg::data(context->name)}, false);
}

void KeyMenuItems::saveToJSONFile()
{
    auto context = makeContext();
    if (!context)
        return;
    // A type without a JSON form yields no command, and the action ends without a message.
    if (auto command = jsonExportCommand(context->type, context->name))
        exportWith(command->command, std::move(command->args), true);
}

void KeyMenuItems::exportWith(const QString& command, RedisArgs args, bool json)
{
    // The callback keeps this context, so the file name and the JSON conversion still belong to
    // the requested key if the selection changes before the reply arrives.
    auto context = makeContext();
    if (!context)
        return;
    hopToMainThread(context->redis->send(command, std::move(args)))
        .whenComplete([self = QPointer<KeyMenuItems>(this), context = *context, json](const Result<RESPValue>& r) {
            if (self) {
                self->handleExportReply(context, r, json);
                return;
            }
            // The view it was asked from went meanwhile (another database
            // took its place): a failure is still told.
            if (KeyActionServices* s = KeyActionServices::shared(); s && !r.ok())
                showError(s->alerts(), nullptr, DravoError::wrap(r.error()));
        });
}

void KeyMenuItems::handleExportReply(const KeyContentContext& context, const Result<RESPValue>& result, bool json)
{
    KeyActionServices* s = services();
    QWidget* window = delegate_ ? delegate_->getWindow() : nullptr;
    // Emits exportFinished on every way out of this function, including errors and a declined
    // question, so a listener is not left waiting.
    auto finish = qScopeGuard([this] { emit exportFinished(); });
    if (!s)
        return;
    // Failure is tested in three steps: the command itself failed, the reply is null because the
    // key does not exist, or the server answered with an error. Only after these is the reply read
    // as a value.
    if (!result.ok()) {
        showError(s->alerts(), window, DravoError::wrap(result.error()));
        return;
    }
    const RESPValue& reply = result.value();
    if (reply.isNull()) {
        s->alerts().present({tr("Operation failed"), tr("The target key does not exist."), Alert::Style::warning},
                            window);
        return;
    }
    if (const auto* error = reply.redisError()) {
        showError(s->alerts(), window, DravoError::wrap(*error));
        return;
    }
    if (!json) {
        // A reply that carries no bytes is dropped and no save dialog opens.
        const auto bytes = reply.data();
        if (!bytes)
            return;
        saveBytes(QByteArray(bytes->data(), qsizetype(bytes->size())), defaultExportFileName(context.name, false));
        return;
    }
    const JsonExportData data = jsonExportData(context.type, reply);
    if (!data.data)
        return;
    // Text that is not UTF-8 cannot pass through JSON unchanged.
    if (data.lossy && !s->confirmLossyJsonExport(window))
        return;
    saveBytes(*data.data, defaultExportFileName(context.name, true));
}

void KeyMenuItems::saveBytes(const QByteArray& bytes, const QString& defaultName)
{
    // Used without a null test: callers must have checked services() first, as handleExportReply
    // does.
    KeyActionServices* s = services();
    QWidget* window = delegate_ ? delegate_->getWindow() : nullptr;
    const auto path = s->chooseSaveFile(defaultName, window);
    // No path means no file was chosen, and nothing is written.
    if (!path)
        return;
    if (auto error = writeExportFile(*path, bytes))
        s->alerts().present({tr("Failed to Save File"), *error, Alert::Style::warning}, window);
}

// ---- deletion ----

namespace {

// Keys of a database the window no longer shows are named as keys.
vantor::Error deletionFailure(const vantor::Error& error, qsizetype count, qint64 db)
{
    // Only the wrong-database error for two or more keys is reworded; a single key's error and all
    // others pass through unchanged.
    if (count < 2 || !isOtherDatabase(error))
        return error;
    // arg() replaces every occurrence of the lowest marker, so both %1 get the same number: for
    // database 2 the text names 2 twice.
    return vantor::Error(DravoError::operationFailed(
        KeyMenuItems::tr("Nothing was written"),
        KeyMenuItems::tr("These keys are in database %1, but the window is now showing another database, so "
                         "nothing was written. Open database %1 again to change them.")
            .arg(db)));
}

} // namespace

// Checks, asks, sends the deletion and reports the outcome when the reply comes. deletionFinished
// is emitted only after a reply; the early returns, including a declined question, emit nothing.
void KeyMenuItems::deleteKeys()
{
    KeyUIActionDelegate* d = delegate_.get();
    KeyActionServices* s = services();
    if (!d || !s)
        return;
    const QList<QByteArray> names = d->getSelectedKeyNames();
    auto redis = d->getRedis();
    // Held weakly because the window may close before the reply arrives.
    QPointer<QWidget> window = d->getWindow();
    if (!redis || !window || names.isEmpty())
        return;
    const auto id = d->getConfigId();
    const ConfigPtr config = id ? ConfigManager::shared().find(*id) : ConfigPtr();
    // Only a found configuration with the setting off skips the question. If the configuration is
    // unknown, the user is asked.
    const bool ask = !(config && config->deleteConfirmation == false);
    if (ask && !s->confirmDeleteKeys(names.size(), keyDeletionDetail(d->getDeletionSelection()), window))
        return;
    // The keys belong to the database shown when they were sent: a switch
    // meanwhile leaves same-named keys of the new one alone. The delete
    // question is the one question of the action: alert mode does not ask
    // again after it.
    const std::optional<QString> configId = effectiveConfigId();
    // Read before sending, because the delegate may answer differently once the reply is in; if it
    // names no database, 0 is used.
    const qint64 db = d->getDB().value_or(0);
    hopToMainThread(deleteKeysOnServer(redis, names, ask))
        .whenComplete([self = QPointer<KeyMenuItems>(this), names, window, configId, db](const Result<void>& r) {
            if (!r.ok()) {
                // Told even when the view it was asked from went meanwhile
                // (another database took its place).
                KeyActionServices* s = self ? self->services() : KeyActionServices::shared();
                if (s)
                    s->presentWriteFailure(deletionFailure(r.error(), names.size(), db), window);
                if (self)
                    emit self->deletionFinished(false);
                return;
            }
            if (!self)
                return;
            // The notification needs the delegate for its window id. If the delegate is gone no
            // notification is posted, but the signal below still goes out.
            if (KeyUIActionDelegate* d = self->delegate_.get())
                KeyActionNotifications::postKeyDeleted(names, configId.value_or(QString()), db, d->getWindowId());
            emit self->deletionFinished(true);
        });
}

} // namespace dravo
