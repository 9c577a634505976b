#include "values/KeyContentView.h"

#include "browser/KeyActionNotifications.h"
#include "browser/KeyActionServices.h"
#include "browser/KeyMenuItems.h"
#include "connect/DatabaseBoundRedis.h"
#include "connect/WindowConnection.h"
#include "connect/widgets/OneBoxAtATime.h"
#include "model/ConfigManager.h"
#include "model/DisplayHelpers.h"
#include "model/RatingManager.h"
#include "platform/MainThreadExecutor.h"
#include "values/CollectionSidebar.h"
#include "values/ContentRuleMatch.h"
#include "values/HashKeyView.h"
#include "values/KeyNotifications.h"
#include "values/ListKeyView.h"
#include "values/ReJsonView.h"
#include "values/SetKeyView.h"
#include "values/StreamKeyView.h"
#include "values/StringKeyView.h"
#include "values/UnknownKeyView.h"
#include "values/ZSetKeyView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace dravo {

namespace {

QFont monospace(QFont font)
{
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    return font;
}

QLabel* metadataLabel(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFont(monospace(label->font()));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setEnabled(false);
    return label;
}

} // namespace

KeyContentView::KeyContentView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts))
{
    // Every command of this key (its reads, its writes, its menu's actions)
    // runs in its database or not at all, also while the window selects
    // another one.
    context_.redis = DatabaseBoundRedis::bind(context_.redis, context_.db);
    setObjectName(QStringLiteral("keyContent"));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    nameLabel_ = new QLabel(this);
    nameLabel_->setObjectName(QStringLiteral("keyNameLabel"));
    nameLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = nameLabel_->font();
    bold.setBold(true);
    nameLabel_->setFont(bold);
    favoriteButton_ = new QToolButton(this);
    favoriteButton_->setObjectName(QStringLiteral("favoriteButton"));
    favoriteButton_->setCheckable(true);
    favoriteButton_->setAutoRaise(true);
    favoriteButton_->setToolTip(tr("Favorite"));
    // The key menu's items for this key, built once.
    settingsButton_ = new QToolButton(this);
    settingsButton_->setObjectName(QStringLiteral("settingsButton"));
    settingsButton_->setText(tr("Actions"));
    settingsButton_->setToolTip(tr("Key Actions"));
    settingsButton_->setAutoRaise(true);
    settingsButton_->setPopupMode(QToolButton::InstantPopup);
    settingsMenu_ = new QMenu(settingsButton_);
    menuItems_ = new KeyMenuItems(this);
    menuItems_->configId = context_.configId;
    menuItems_->setDelegate(WeakKeyUIActionDelegate(this, this));
    menuItems_->updateMenu(settingsMenu_, 1);
    // Its shortcuts act on this key while the focus is in its view.
    menuItems_->setShortcutHost(this);
    settingsButton_->setMenu(settingsMenu_);
    header->addWidget(nameLabel_, 1);
    header->addWidget(favoriteButton_);
    header->addWidget(settingsButton_);
    layout->addLayout(header);

    auto* bar = new QHBoxLayout;
    ttlButton_ = new QToolButton(this);
    ttlButton_->setObjectName(QStringLiteral("ttlValue"));
    ttlButton_->setAutoRaise(true);
    ttlButton_->setFont(monospace(ttlButton_->font()));
    ttlButton_->setToolTip(tr("Set Expiry"));
    connect(ttlButton_, &QToolButton::clicked, this, &KeyContentView::openExpireSheet);
    memoryLabel_ = metadataLabel(QStringLiteral("memoryValue"), this);
    encodingLabel_ = metadataLabel(QStringLiteral("encodingValue"), this);
    bar->addWidget(caption(tr("TTL:"), this));
    bar->addWidget(ttlButton_);
    bar->addSpacing(12);
    bar->addWidget(caption(tr("Memory:"), this));
    bar->addWidget(memoryLabel_);
    bar->addSpacing(12);
    bar->addWidget(caption(tr("Encoding:"), this));
    bar->addWidget(encodingLabel_);
    bar->addStretch();
    layout->addLayout(bar);

    typingNotice_ = new QLabel(tr("The value was loaded again before its editor was ready: what you typed "
                                  "meanwhile was not applied."),
                               this);
    typingNotice_->setObjectName(QStringLiteral("typingNotApplied"));
    typingNotice_->setWordWrap(true);
    typingNotice_->setMargin(6);
    typingNotice_->setAutoFillBackground(true);
    typingNotice_->setBackgroundRole(QPalette::ToolTipBase);
    typingNotice_->setForegroundRole(QPalette::ToolTipText);
    typingNotice_->hide();
    layout->addWidget(typingNotice_);

    childArea_ = new QWidget(this);
    childArea_->setObjectName(QStringLiteral("valueArea"));
    auto* childLayout = new QVBoxLayout(childArea_);
    childLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(childArea_, 1);

    metadata_ = new KeyMetadataModel(context_, {}, this);
    connect(metadata_, &KeyMetadataModel::changed, this, &KeyContentView::updateMetadata);
    connect(favoriteButton_, &QToolButton::clicked, this, &KeyContentView::toggleFavorite);

    auto& center = NotificationCenter::defaultCenter();
    refreshObserver_ = ObserverHandle(center, center.addObserver(refreshKeyNotification, [this](const Notification& n) {
        if (contextMatches(context_, n.userInfo)) {
            sameTypeRebuilds_ = 0;
            rebuildWhenFree();
        }
    }));
    typeObserver_ = ObserverHandle(center, center.addObserver(keyTypeChangedNotification, [this](const Notification& n) {
        typeReadElsewhere(n);
    }));
    favoriteObserver_ =
        ObserverHandle(center, center.addObserver(favoriteChangedNotification, [this](const Notification& n) {
            if (n.userInfo.text(QStringLiteral("configId")) == context_.configId)
                updateFavoriteButton();
        }));

    RatingManager::shared().addEvent(ReviewEvent::minor);
    RatingManager::shared().checkReviewRequest();

    // A rename of this key (same connection and database) is followed: the
    // view shows the key under its new name.
    renameObserver_ = ObserverHandle(
        center, center.addObserver(KeyActionNotifications::keyRenamed, [this](const Notification& n) {
            const auto oldName = n.userInfo.bytes(QStringLiteral("oldName"));
            const auto newName = n.userInfo.bytes(QStringLiteral("newName"));
            const auto db = n.userInfo.integer(QStringLiteral("db"));
            if (!oldName || !newName || !db || *db != context_.db || *oldName != context_.name ||
                n.userInfo.text(QStringLiteral("configId")) != context_.configId)
                return;
            followRename(*newName);
        }));
    // A deletion of this key (from any window, the console included): the
    // key list moves on to another key unless the view holds typing.
    deletionObserver_ = ObserverHandle(
        center, center.addObserver(KeyActionNotifications::keyDeleted, [this](const Notification& n) {
            const auto names = n.userInfo.get<QList<QByteArray>>(QStringLiteral("name"));
            const auto db = n.userInfo.integer(QStringLiteral("db"));
            if (names && db && *db == context_.db && names->contains(context_.name) &&
                n.userInfo.text(QStringLiteral("configId")) == context_.configId)
                keyDeletedElsewhere();
        }));
    // What waited for a question goes on once it is answered.
    connect(&ValueQuestions::shared(), &ValueQuestions::questionClosed, this, [this] {
        if (rebuildPending_ && !ValuePrompts::isAsking(this))
            rebuildWhenFree();
    });

    // The view's client is the window's, which sends through the new
    // connection once the window has connected again. What the view shows
    // was read on the connection before: the key is loaded again (asking
    // first when it holds typing; kept, the typing saves through the new
    // connection against the value that was loaded).
    connection_ = WindowConnection::owning(context_.redis);
    if (connection_) {
        connect(connection_.data(), &WindowConnection::redisChanged, this, [this] {
            if (WindowConnection::isClosed(context_.redis))
                return;
            reloadMetadata();
            // A type lookup that went out on the closed connection never answered.
            typeInFlight_ = false;
            ++typeRequest_;
            // A refresh that waited for the connection was agreed to already.
            if (std::exchange(waitingForConnection_, false))
                showValueView();
            else
                rebuildWhenFree();
        });
    }

    metadata_->load();
    showValueView();
}

KeyContentView::~KeyContentView() = default;

void KeyContentView::followRename(const QByteArray& newName)
{
    context_.name = newName;
    reloadMetadata();
    // The view shown follows the name: what the user typed, and any open
    // question, stay.
    if (valueView_) {
        valueView_->followRename(newName);
        QString name = displayString(context_.name);
        name.replace(u'\n', u' ');
        nameLabel_->setText(name);
        updateFavoriteButton();
        return;
    }
    rebuildWhenFree();
}

void KeyContentView::reloadMetadata()
{
    // The bar of the changed context, showing the texts it had until its own arrive.
    MetadataValue shown = metadata_->value();
    delete metadata_;
    metadata_ = new KeyMetadataModel(context_, {}, this);
    connect(metadata_, &KeyMetadataModel::changed, this, &KeyContentView::updateMetadata);
    metadata_->setPlaceholder(shown);
    metadata_->load();
}

void KeyContentView::keyDeletedElsewhere()
{
    // The bar says the key is gone (and stops a countdown).
    metadata_->load();
    // Unsaved typing goes only when the user agrees, with the refresh's
    // question; kept, a save finds the key gone and says so.
    if (valueView_ && valueView_->hasUnsavedChanges())
        rebuildWhenFree();
}

void KeyContentView::rebuildWhenFree()
{
    // Never under an open question: the view that asked would go from under it.
    if (ValuePrompts::isAsking(this)) {
        rebuildPending_ = true;
        return;
    }
    rebuildPending_ = false;
    if (!typingDropped_ && valueView_ && valueView_->hasUnsavedChanges()) {
        const bool typeChanged = typeChangedTo_ && typeChangedTo_ != context_.type;
        const QString question =
            typeChanged ? tr("The key's type changed on the server to %1, but you have unsaved changes. "
                             "Are you sure you want to discard them?")
                              .arg(displayName(*typeChangedTo_))
                        : tr("The key was refreshed, but you have unsaved changes. "
                             "Are you sure you want to discard them?");
        prompts_.confirm(this, tr("Refresh Content"), question, tr("Discard"), [this](bool discard) {
            // The answer covers the refreshes that came meanwhile.
            rebuildPending_ = false;
            if (discard)
                showValueViewOnOpenClient();
        });
        return;
    }
    showValueViewOnOpenClient();
}

void KeyContentView::confirmLeaving(std::function<void(bool)> answered)
{
    if (!holdsUnsavedTyping()) {
        tellSavesOverWindow();
        answered(true);
        return;
    }
    // Typing whose save is on its way is not unsaved: the question is about
    // what was typed since, and says that the save goes on.
    const bool saving = valueView_ && valueView_->savesOnTheirWay();
    const QString question = leavingQuestion();
    // The question's own owner: when that save is answered while it is
    // open, the question closes with its owner and is asked anew.
    auto* asking = new QWidget(this);
    asking->hide();
    leavingQuestion_ = asking;
    if (saving) {
        leavingAnswer_ = answered;
        // As the question says: told whatever the user answers, and however
        // soon the view goes.
        tellSavesOverWindow();
    }
    prompts_.confirm(asking, QString(), question, tr("Discard"),
                     [this, asking, answered = std::move(answered)](bool discard) {
                         asking->deleteLater();
                         leavingQuestion_ = nullptr;
                         leavingAnswer_ = nullptr;
                         // Left: a refresh that came meanwhile has nothing to rebuild.
                         if (discard) {
                             rebuildPending_ = false;
                             // The view may stay until what replaces it is
                             // ready: its typing is no one's to save.
                             typingDropped_ = true;
                             childArea_->setEnabled(false);
                             tellSavesOverWindow();
                         }
                         answered(discard);
                     });
}

void KeyContentView::confirmClosing(std::function<void(bool)> answered)
{
    // One question at a time: the one open is answered first.
    if (ValuePrompts::isAsking(this)) {
        answered(false);
        return;
    }
    QPointer<KeyContentView> self(this);
    // The window stays while a save is on its way, and goes only once it
    // was made: refused, the view says why and keeps the typing.
    const auto waitForSaves = [self](std::function<void(bool)> answered) {
        if (!self || !self->valueView_ || !self->valueView_->savesOnTheirWay()) {
            answered(true);
            return;
        }
        // Nothing more is typed into a window that is closing.
        self->childArea_->setEnabled(false);
        self->closingAnswer_ = std::move(answered);
    };
    if (!holdsUnsavedTyping()) {
        waitForSaves(std::move(answered));
        return;
    }
    auto* asking = new QWidget(this);
    asking->hide();
    prompts_.confirm(asking, QString(), leavingQuestion(), tr("Discard"),
                     [asking, waitForSaves, answered = std::move(answered)](bool discard) {
                         asking->deleteLater();
                         if (!discard) {
                             answered(false);
                             return;
                         }
                         waitForSaves(answered);
                     });
}

QString KeyContentView::leavingQuestion() const
{
    QString question = tr("You have unsaved changes. Are you sure you want to discard them?");
    if (valueView_ && valueView_->savesOnTheirWay())
        question += u' ' + tr("A save of your earlier changes is on its way; you will be told whether it was made.");
    return question;
}

void KeyContentView::watchSaves(KeyValueView* view)
{
    QPointer<KeyContentView> self(this);
    view->saveAnswered = [self, view] {
        if (self && self->valueView_ == view)
            self->saveWasAnswered();
    };
}

void KeyContentView::tellSavesOverWindow()
{
    // The view goes, or may go, before the answer of a save on its way.
    if (valueView_ && valueView_->savesOnTheirWay())
        valueView_->tellSavesOverWindow();
}

void KeyContentView::saveWasAnswered()
{
    if (valueView_ && valueView_->savesOnTheirWay())
        return;
    // The window waited for the save to close: it goes once the save was
    // made; refused, the view has said why and stays with the typing.
    if (closingAnswer_) {
        const bool made = valueView_ && valueView_->lastSaveMade();
        if (!made)
            childArea_->setEnabled(true);
        // Answered once the save's own work is over: the window may go then.
        QTimer::singleShot(0, this, [answered = std::exchange(closingAnswer_, nullptr), made] { answered(made); });
        return;
    }
    // The leaving question said that a save is on its way: it no longer is.
    if (!leavingQuestion_ || !leavingAnswer_)
        return;
    std::function<void(bool)> answered = std::exchange(leavingAnswer_, nullptr);
    delete leavingQuestion_.data();
    leavingQuestion_ = nullptr;
    emit ValueQuestions::shared().questionClosed();
    // Asked anew about what is unsaved now (all of it, when the save was
    // refused), or left at once when nothing is; a box that tells the
    // save's outcome is read first: one box at a time.
    whenNoBoxIsOpen(this, this, [this, answered = std::move(answered)]() mutable { confirmLeaving(std::move(answered)); });
}

void KeyContentView::showValueViewOnOpenClient()
{
    if (!connection_ || !WindowConnection::isClosed(context_.redis)) {
        showValueView();
        return;
    }
    // Built once the window has connected again.
    waitingForConnection_ = true;
    connection_->reconnect();
}

void KeyContentView::openExpireSheet()
{
    if (KeyActionServices* services = KeyActionServices::shared())
        services->presentExpireKey(context_, metadata_->expiredAt(), this);
}

QWidget* KeyContentView::getWindow() const
{
    return const_cast<KeyContentView*>(this);
}

std::optional<QString> KeyContentView::getConfigId() const
{
    return context_.configId;
}

std::optional<RedisKey> KeyContentView::getCurrentKey() const
{
    return RedisKey{context_.name, context_.type};
}

QList<QByteArray> KeyContentView::getSelectedKeyNames() const
{
    return {context_.name};
}

std::shared_ptr<AuditableRedis> KeyContentView::getRedis() const
{
    return context_.redis;
}

std::optional<qint64> KeyContentView::getDB() const
{
    return context_.db;
}

void KeyContentView::setMetadataPlaceholder(const MetadataValue& placeholder)
{
    metadata_->setPlaceholder(placeholder);
}

void KeyContentView::updateMetadata()
{
    const MetadataValue& value = metadata_->value();
    ttlButton_->setText(value.ttl.value_or(QString()));
    memoryLabel_->setText(value.memory.value_or(QString()));
    encodingLabel_->setText(value.encoding.value_or(QString()));
}

void KeyContentView::showValueView()
{
    // A name that is not text is shown as its display form; line feeds as blanks.
    QString name = displayString(context_.name);
    name.replace(u'\n', u' ');
    nameLabel_->setText(name);
    updateFavoriteButton();

    // Keys typed while the value shown was read go on to the view built
    // anew for the same key and type; keys that waited for the editor of a
    // large value shown were typed for that value, not for the one read now.
    const bool sameType = (!typeChangedTo_ || typeChangedTo_ == context_.type) && context_.type &&
                          *context_.type != RedisKeyType::loading;
    HeldInput typing = valueView_ && sameType ? valueView_->takeTypingForEditor() : HeldInput();
    typingNotice_->setVisible(valueView_ && valueView_->holdsTypingForEditor());
    // The type read since the view before was built is the new view's.
    if (typeChangedTo_) {
        context_.type = *std::exchange(typeChangedTo_, std::nullopt);
        metadata_->setKeyType(context_.type);
    }
    // The focus in the value area stays there: the view built anew takes it
    // (held by the area meanwhile, also while the type is read first).
    const QWidget* focused = window()->focusWidget();
    const bool hadFocus = focused && (focused == childArea_ || childArea_->isAncestorOf(focused));
    if (hadFocus)
        childArea_->setFocus();
    // Shown at once, not when the event loop next turns: the next key, F5
    // again, reaches it however soon it comes.
    // Built anew for the same key and type (a refresh), the view puts the
    // user back where they were in the one it replaces, as far as the value
    // read then reaches.
    const std::optional<RedisKeyType> typeBefore = shownType_;
    std::optional<EditorPlace> place = valueView_ ? valueView_->editorPlace() : std::nullopt;
    const auto takeFocus = [this, hadFocus, &place, &typing, typeBefore](KeyValueView* view) {
        if (place && typeBefore == context_.type)
            view->keepEditorPlace(*place);
        if (!typing.isEmpty() && typeBefore == context_.type)
            view->keepTypingForEditor(std::exchange(typing, {}));
        if (!hadFocus)
            return;
        child_->show();
        view->takeFocus();
    };
    if (child_) {
        child_->hide();
        child_->deleteLater();
        child_ = nullptr;
    }
    valueView_ = nullptr;
    shownType_ = context_.type;
    typingDropped_ = false;
    closingAnswer_ = nullptr;
    childArea_->setEnabled(true);
    if (!context_.type || *context_.type == RedisKeyType::loading) {
        redetectKeyType();
        return;
    }
    QPointer<KeyContentView> self(this);
    // Only the view shown now asks: one being replaced may still answer.
    const auto wrongType = [self](KeyValueView* view) {
        return [self, view] {
            if (!self || self->valueView_ != view)
                return;
            self->wrongTypeMet_ = true;
            self->redetectKeyType();
        };
    };
    switch (*context_.type) {
    case RedisKeyType::string:
    case RedisKeyType::notfound: {
        std::vector<ContentRulePtr> rules;
        if (ConfigPtr config = ConfigManager::shared().find(context_.configId); config && config->contentRules)
            rules = *config->contentRules;
        auto* view = new StringKeyView(context_, matchContentRule(rules, context_.name, context_.type), prompts_);
        view->wrongTypeCallback = wrongType(view);
        watchSaves(view);
        child_ = view;
        valueView_ = view;
        childArea_->layout()->addWidget(view);
        takeFocus(view);
        view->loadValue();
        return;
    }
    case RedisKeyType::rejson: {
        auto* view = new ReJsonView(context_, prompts_);
        view->wrongTypeCallback = wrongType(view);
        watchSaves(view);
        child_ = view;
        valueView_ = view;
        childArea_->layout()->addWidget(view);
        takeFocus(view);
        view->loadValue();
        return;
    }
    case RedisKeyType::hash:
    case RedisKeyType::zset:
    case RedisKeyType::list:
    case RedisKeyType::set:
    case RedisKeyType::stream: {
        std::vector<ContentRulePtr> rules;
        if (ConfigPtr config = ConfigManager::shared().find(context_.configId); config && config->contentRules)
            rules = *config->contentRules;
        PagedCollectionView* view = nullptr;
        switch (*context_.type) {
        case RedisKeyType::hash: view = new HashKeyView(context_, prompts_); break;
        case RedisKeyType::zset: view = new ZSetKeyView(context_, prompts_); break;
        case RedisKeyType::list: view = new ListKeyView(context_, prompts_); break;
        case RedisKeyType::set: view = new SetKeyView(context_, prompts_); break;
        default: view = new StreamKeyView(context_, prompts_); break;
        }
        view->matchedRule = matchContentRule(rules, context_.name, context_.type);
        view->setWrongTypeCallback(wrongType(view));
        watchSaves(view);
        // Stream entries are not edited: no sidebar.
        child_ = *context_.type == RedisKeyType::stream ? static_cast<QWidget*>(view)
                                                         : makePagedKeyContentSplit(view, childArea_);
        valueView_ = view;
        childArea_->layout()->addWidget(child_);
        // The user's refresh of the rows reads the bar again too.
        connect(view, &PagedCollectionView::refreshing, this, [this] { metadata_->load(); });
        takeFocus(view);
        view->start();
        return;
    }
    default: {
        // Module types and types this program does not know; a key listed
        // as unknown because its TYPE failed is asked again there, and a
        // type this program shows gets its view.
        auto* view = new UnknownKeyView(context_);
        view->typeRead = [self](const QString& reply) {
            const RedisKeyType type = redisKeyTypeFromTypeReply(reply);
            if (self && type != RedisKeyType::unknown)
                self->applyDetectedType(type, reply);
        };
        child_ = view;
        childArea_->layout()->addWidget(child_);
        return;
    }
    }
}

void KeyContentView::redetectKeyType()
{
    if (typeInFlight_ || !context_.redis)
        return;
    typeInFlight_ = true;
    const quint64 request = ++typeRequest_;
    QPointer<KeyContentView> self(this);
    auto text = context_.redis->send(QStringLiteral("TYPE"), {context_.name})
                    .map([](const vantor::RESPValue& v) -> std::optional<QString> {
                        const auto s = v.string();
                        return s ? std::optional(QString::fromStdString(*s)) : std::nullopt;
                    });
    hopToMainThread(text).whenComplete([self, request](const vantor::Result<std::optional<QString>>& reply) {
        if (!self || request != self->typeRequest_)
            return;
        self->typeInFlight_ = false;
        if (!reply.ok())
            self->typeReadFailed(reply.error());
        else if (reply.value())
            self->applyDetectedType(redisKeyTypeFromTypeReply(reply.value()), *reply.value());
    });
}

void KeyContentView::applyDetectedType(RedisKeyType type, const QString& replyText)
{
    const std::optional<RedisKeyType> before = context_.type;
    // Read after the view was built for a type: the key was replaced on the
    // server, and the bar's figures are those of the value before.
    const bool replaced = before && *before != RedisKeyType::loading && *before != RedisKeyType::unknown;
    const bool wrongType = std::exchange(wrongTypeMet_, false);
    if (before == type && replaced) {
        // Read because another part named another type: the view is right,
        // and the key list learns so.
        if (!wrongType) {
            typeChangedTo_.reset();
            postKeyTypeChanged(context_, replyText);
            return;
        }
        // Replaced by a value of the same type (or a reply older than the
        // refusal): built again, though not for ever; the view says why
        // it failed.
        if (++sameTypeRebuilds_ > 2)
            return;
    } else {
        sameTypeRebuilds_ = 0;
    }
    if (replaced)
        metadata_->load();
    // The view keeps its own type (what a refresh of it names) until the
    // view of the new one takes its place, which may wait for the user.
    typeChangedTo_ = type;
    postKeyTypeChanged(context_, replyText);
    rebuildWhenFree();
}

void KeyContentView::typeReadFailed(const vantor::Error& error)
{
    // A view of a known type keeps what it says about its own failure; with
    // no view yet (the type was missing) the reason takes the view's place.
    if (valueView_)
        return;
    if (child_) {
        child_->hide();
        child_->deleteLater();
    }
    child_ = UnknownKeyView::typeNotRead(error, childArea_);
    childArea_->layout()->addWidget(child_);
}

void KeyContentView::typeReadElsewhere(const Notification& n)
{
    const auto name = n.userInfo.bytes(QStringLiteral("name"));
    const auto text = n.userInfo.bytes(QStringLiteral("type"));
    const auto db = n.userInfo.integer(QStringLiteral("db"));
    if (!name || !text || !db || *name != context_.name || *db != context_.db ||
        n.userInfo.text(QStringLiteral("configId")) != context_.configId)
        return;
    // Compared with the newest type this view knows (its own posts come
    // back here too).
    const std::optional<RedisKeyType> known = typeChangedTo_ ? typeChangedTo_ : context_.type;
    if (redisKeyTypeFromTypeReply(QString::fromUtf8(*text)) != known)
        redetectKeyType();
}

bool KeyContentView::isFavorite() const
{
    const ConfigPtr config = ConfigManager::shared().find(context_.configId);
    if (!config || !config->favoritesPerDB)
        return false;
    const auto it = config->favoritesPerDB->find(context_.db);
    return it != config->favoritesPerDB->end() && it->second.contains(context_.name);
}

void KeyContentView::updateFavoriteButton()
{
    const bool favorite = isFavorite();
    favoriteButton_->setChecked(favorite);
    favoriteButton_->setText(favorite ? QStringLiteral("♥") : QStringLiteral("♡"));
    favoriteButton_->setToolTip(favorite ? tr("Remove from Favorites") : tr("Add to Favorites"));
}

void KeyContentView::toggleFavorite()
{
    ConfigPtr config = ConfigManager::shared().find(context_.configId);
    if (!config) {
        updateFavoriteButton();
        return;
    }
    QList<QByteArray> favorites;
    if (config->favoritesPerDB)
        if (const auto it = config->favoritesPerDB->find(context_.db); it != config->favoritesPerDB->end())
            favorites = it->second;
    if (favorites.contains(context_.name))
        favorites.removeAll(context_.name);
    else
        favorites.append(context_.name);
    config->setFavorites(context_.db, favorites);
    ConfigManager::shared().update(config);
    NotificationCenter::defaultCenter().post(
        favoriteChangedNotification, nullptr,
        UserInfo().set(QStringLiteral("configId"), context_.configId).set(QStringLiteral("db"), context_.db));
    updateFavoriteButton();
}

} // namespace dravo
