/*
 * Joins a key list pane to a content container: the list opens keys, the console or the empty
 * state through an adapter and does not deal with the widgets behind them. The adapter answers
 * most questions by looking at the widget the container holds at that moment, by its class or its
 * object name. Opened items go from the list into the window's history; history steps, the console
 * command and a new client go the other way, to the list. The list may be missing, and what
 * depends on it is then skipped.
 */
#include "app/MainSplitViewController.h"

#include "app/ContainerViewController.h"
#include "app/KeyListPane.h"
#include "app/ManagerWindow.h"
#include "app/QueryConsoleOpener.h"
#include "browser/KeyContentHost.h"
#include "model/DisplayHelpers.h"
#include "platform/SettingsStore.h"
#include "values/KeyContentView.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include <functional>

namespace dravo {

namespace {

// The view is returned without a parent, so the caller has to hand it to an owner. The labels and
// the layout go with it.
QWidget* makeNotice(const QString& objectName, const QString& heading, const QString& detail)
{
    auto* view = new QWidget;
    view->setObjectName(objectName);
    auto* layout = new QVBoxLayout(view);
    auto* title = new QLabel(heading, view);
    title->setObjectName(QStringLiteral("title"));
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title);
    auto* text = new QLabel(detail, view);
    // Disabling the label draws the detail in the palette's dimmed text colour.
    text->setEnabled(false);
    layout->addWidget(text);
    layout->addStretch();
    return view;
}

} // namespace

// The content area as the key list sees it: an opened key's content view,
// the console, or the empty state.
class MainSplitViewController::ContentArea : public KeyContentHost {
public:
    explicit ContentArea(ContainerViewController* container) : container_(container) {}

    bool hasContent() const override { return container_->contentViewController() != nullptr; }
    void showEmptyStatus() override
    {
        // The recorded key is cleared first and the callback runs last, when the container already
        // has the empty view.
        current_.reset();
        container_->setContentViewController(new EmptyStatusViewController);
        if (emptied)
            emptied();
    }
    void showKeyContent(const KeyContentContext& context) override
    {
        current_ = context;
        // The next key's bar shows the texts of the one before until its own replies arrive.
        std::optional<MetadataValue> placeholder;
        // The texts are taken as a value before the container gets the new view, so nothing here
        // depends on the old one afterwards. After the console or the empty state the cast fails
        // and there is no placeholder.
        if (auto* previous = qobject_cast<KeyContentView*>(container_->contentViewController()))
            placeholder = previous->metadata()->value();
        auto* view = new KeyContentView(context, ValuePrompts::messageBoxes());
        if (placeholder)
            view->setMetadataPlaceholder(*placeholder);
        container_->setContentViewController(view);
    }
    void showQueryConsole() override
    {
        // A console that is shown already stays.
        if (auto* shown = container_->contentViewController(); shown && shown->objectName() == "queryConsole")
            return;
        current_.reset();
        QWidget* console = makeQueryConsole(container_);
        // The notice has an object name of its own, so showsQueryConsole() stays false for it and
        // the next call tries again to make a console.
        if (!console)
            console = makeNotice(QStringLiteral("queryConsoleUnavailable"), QObject::tr("Command Query"),
                                 QObject::tr("The console needs a connection."));
        container_->setContentViewController(console);
    }
    std::optional<KeyContentContext> currentKey() const override
    {
        // The view's own context: it learns the key's type when the list
        // had none yet, and follows a rename.
        if (auto* shown = qobject_cast<KeyContentView*>(container_->contentViewController()); shown && current_)
            return shown->context();
        // Without a key view this is what was last recorded, which is nothing after the console or
        // the empty state.
        return current_;
    }
    bool showsQueryConsole() const override
    {
        QWidget* shown = container_->contentViewController();
        return shown && shown->objectName() == QLatin1String("queryConsole");
    }
    bool holdsUnsavedTyping() const override
    {
        // Only a key's view can hold typing; for the console, the empty state or an empty
        // container the answer is false.
        auto* shown = qobject_cast<KeyContentView*>(container_->contentViewController());
        return shown && shown->holdsUnsavedTyping();
    }
    bool holdsTypingOrASave() const override
    {
        auto* shown = qobject_cast<KeyContentView*>(container_->contentViewController());
        return shown && shown->holdsTypingOrASave();
    }
    void confirmDiscardingTyping(std::function<void(bool)> answered) override
    {
        // With no key view the answer is given at once, so the callback can run before this call
        // returns. Callers must be ready for that.
        if (auto* shown = qobject_cast<KeyContentView*>(container_->contentViewController()))
            shown->confirmLeaving(std::move(answered));
        else
            answered(true);
    }
    void tellSavesOverWindow() override
    {
        if (auto* shown = qobject_cast<KeyContentView*>(container_->contentViewController()))
            shown->tellSavesOverWindow();
    }
    bool isAsking() const override { return ValuePrompts::isAsking(container_->contentViewController()); }

    // Called once the area shows nothing again.
    std::function<void()> emptied;

private:
    ContainerViewController* container_;
    // Set when a key is opened and cleared when the console or the empty state takes over. The
    // shown view may know more; see currentKey().
    std::optional<KeyContentContext> current_;
};

// The adapter is built from container_, which works because the header declares container_ before
// contentHost_; keep that order. The services parameter is moved into the base class, so the body
// has to read this->services() instead.
MainSplitViewController::MainSplitViewController(ManagerServices services, std::unique_ptr<KeyListPane> keyList,
                                                 QWidget* parent)
    : TopLevelSplitViewController(std::move(services), parent), keyList_(std::move(keyList)),
      container_(new ContainerViewController), contentHost_(std::make_unique<ContentArea>(container_))
{
    setObjectName(QStringLiteral("mainSplitView"));
    splitView()->setObjectName(QStringLiteral("main"));
    if (keyList_) {
        // The splitter becomes the parent of the pane's widget, while the pane object itself stays
        // with keyList_.
        splitView()->addWidget(keyList_->widget());
        keyList_->setContentHost(contentHost_.get());
        keyList_->setNavigationHandler(
            [this](std::any item, const QString& title) { pushHistory(std::move(item), title); });
        keyList_->setReconnectHandler([this] { return statusShowsProblem(); }, [this] { reconnectIfNeeded(); });
    }
    // With no key open, the tab is named after the connection again.
    contentHost_->emptied = [this] {
        // Skipped while this view is in no manager window or has no connection to name the tab
        // after.
        if (ManagerWindow* window = managerWindow(); window && config())
            window->setTabTitle(config()->displayName());
    };
    splitView()->addWidget(container_);
    // The container is always the last pane: index 1 beside a key list, index 0 without one. The
    // stretch gives it the extra room when the window grows.
    splitView()->setStretchFactor(splitView()->count() - 1, 1);
    // Starting widths only; a saved state, restored below, replaces them and so has to come later.
    splitView()->setSizes({280, 620});

    // The divider's place is kept across windows ("main").
    const QByteArray state = this->services().settings.value(QStringLiteral("splitView/main")).toByteArray();
    if (!state.isEmpty())
        splitView()->restoreState(state);
    QObject::connect(splitView(), &QSplitter::splitterMoved, this, [this] {
        this->services().settings.setValue(QStringLiteral("splitView/main"), splitView()->saveState());
    });
}

// Members are destroyed in reverse order of declaration, so the adapter goes before the key list.
// Without this call the list would be left with a dangling pointer in between.
MainSplitViewController::~MainSplitViewController()
{
    // The key list may still talk to the content area while it goes.
    if (keyList_)
        keyList_->setContentHost(nullptr);
}

KeyContentHost* MainSplitViewController::contentHost() const
{
    return contentHost_.get();
}

void MainSplitViewController::confirmClosing(std::function<void(bool)> answered)
{
    // As with discarding typing, content other than a key's view allows closing at once, before
    // this call returns.
    if (auto* shown = qobject_cast<KeyContentView*>(container_->contentViewController()))
        shown->confirmClosing(std::move(answered));
    else
        answered(true);
}

bool MainSplitViewController::holdsTypingOrASave() const
{
    return contentHost_->holdsTypingOrASave();
}

void MainSplitViewController::goToCommandQuery()
{
    // The result is ignored: in a list without a console row nothing happens.
    if (keyList_)
        keyList_->selectCommandRow();
}

void MainSplitViewController::navigateToHistoryItem(const std::any& item)
{
    if (keyList_)
        keyList_->selectItem(item);
}

void MainSplitViewController::redisDidConnect(std::shared_ptr<AuditableRedis> client, const ConfigPtr& config)
{
    // The list needs the connection's id along with the client, so without a config it is not
    // started.
    if (keyList_ && config)
        keyList_->setRedis(std::move(client), config->id);
}

QSplitter* MainSplitViewController::innerSplitView() const
{
    // Two shapes are accepted: content that is itself a splitter, or content with a splitter as a
    // direct child. One nested deeper is not found, and the result is then null.
    if (auto* split = qobject_cast<QSplitter*>(container_->contentViewController()))
        return split;
    if (QWidget* content = container_->contentViewController()) {
        // A value view that splits itself keeps its side pane last.
        if (auto* inner = content->findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly))
            return inner;
    }
    return nullptr;
}

} // namespace dravo
