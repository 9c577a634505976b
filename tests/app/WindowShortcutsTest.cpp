#include "KeyWindowFixture.h"
#include "WindowParts.h"

#include "app/AppDelegate.h"
#include "app/AppKeyActionServices.h"
#include "app/CommandHistoryWindow.h"
#include "app/FeedbackViewController.h"
#include "app/FilterWindowController.h"
#include "app/MainToolbar.h"
#include "app/MessageBoxConfirmer.h"
#include "app/ProgramWindows.h"
#include "app/ServerViewController.h"
#include "app/preferences/PreferencesWindowController.h"
#include "connections/ConnectionConfigViewController.h"
#include "connections/ConnectionFormSheets.h"
#include "dialogs/DuplicateKeyViewController.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/FindBar.h"
#include "platform/NotificationCenter.h"
#include "query/QueryViewController.h"
#include "server/PubSubWindowController.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTableView>

#include <functional>
#include <set>

namespace dravo {
namespace {

using test::manager::waitFor;

// ---- where each shortcut of a window acts ----

// One shortcut as the shortcut map holds it: its keys, its context, and the
// widget the context is measured from. An action shown on several widgets
// (a menu item that is also its host's) is one shortcut acting from each.
struct Grab {
    const QObject* owner;
    QString name;
    QList<QKeySequence> keys;
    Qt::ShortcutContext context;
    QPointer<QWidget> widget;
};

QString describe(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("nothing");
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += QStringLiteral(" '%1'").arg(widget->objectName());
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (!up->objectName().isEmpty()) {
            text += QStringLiteral(" in '%1'").arg(up->objectName());
            break;
        }
    }
    return text;
}

// The widgets an action acts from: its own, and for an item of a menu the
// widgets that show the menu (a menu bar, a tool button), as Qt reads them.
void actionWidgets(const QAction* action, QList<QWidget*>& widgets, int depth = 0)
{
    for (QObject* object : action->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            if (depth < 8)
                actionWidgets(menu->menuAction(), widgets, depth + 1);
        } else if (auto* widget = qobject_cast<QWidget*>(object)) {
            widgets << widget;
        }
    }
}

// Every enabled shortcut of a window: the actions of its widgets and of
// their menus, its QShortcuts, and the keys its buttons took (not the
// mnemonics of their titles).
std::vector<Grab> grabsOf(QWidget* window)
{
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    std::set<QAction*> actions;
    std::function<void(QAction*)> add = [&](QAction* action) {
        if (!actions.insert(action).second)
            return;
        if (QMenu* menu = action->menu())
            for (QAction* inner : menu->actions())
                add(inner);
    };
    for (QWidget* widget : widgets)
        for (QAction* action : widget->actions())
            add(action);

    std::vector<Grab> grabs;
    for (QAction* action : actions) {
        if (action->shortcuts().isEmpty() || !action->isEnabled() || !action->isVisible())
            continue;
        QList<QWidget*> from;
        actionWidgets(action, from);
        for (QWidget* widget : from)
            grabs.push_back({action, QStringLiteral("action \"%1\" of %2").arg(action->text(), describe(widget)),
                             action->shortcuts(), action->shortcutContext(), widget});
    }
    for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        auto* widget = qobject_cast<QWidget*>(shortcut->parent());
        if (!widget || !shortcut->isEnabled() || shortcut->keys().isEmpty())
            continue;
        grabs.push_back({shortcut, QStringLiteral("shortcut of %1").arg(describe(widget)), shortcut->keys(),
                         shortcut->context(), widget});
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        const QKeySequence keys = button->shortcut();
        if (keys.isEmpty() || keys == QKeySequence::mnemonic(button->text()))
            continue;
        grabs.push_back({button, QStringLiteral("button %1").arg(describe(button)), {keys}, Qt::WindowShortcut, button});
    }
    return grabs;
}

// Whether `grab` acts on a key pressed while `active` is the active window
// and `focus` holds the focus: the rules of Qt's shortcut map.
bool applies(const Grab& grab, QWidget* active, const QWidget* focus)
{
    const QWidget* widget = grab.widget;
    if (!widget || !widget->isVisible() || !widget->isEnabled())
        return false;
    switch (grab.context) {
    case Qt::ApplicationShortcut:
        return true;
    case Qt::WidgetShortcut:
        return focus == widget;
    case Qt::WidgetWithChildrenShortcut: {
        const QWidget* at = focus;
        while (at && at != widget &&
               (at->windowType() == Qt::Widget || at->windowType() == Qt::Popup || at->windowType() == Qt::SubWindow))
            at = at->parentWidget();
        return at == widget;
    }
    case Qt::WindowShortcut:
        // A tool window keeps the shortcuts of the window beneath it working.
        if (active != widget->window() && active->windowType() == Qt::Tool && active->parentWidget())
            active = active->parentWidget()->window();
        return active == widget->window();
    }
    return false;
}

// The pairs of shortcuts of `window` that share a key and act at one place
// of it (the focus on one widget, or on none): Qt fires neither of them.
QStringList sharedShortcuts(QWidget* window)
{
    std::vector<Grab> grabs = grabsOf(window);
    if (window->windowType() == Qt::Tool && window->parentWidget()) {
        std::vector<Grab> beneath = grabsOf(window->parentWidget()->window());
        grabs.insert(grabs.end(), beneath.begin(), beneath.end());
    }
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || (window->parentWidget() && other == window->parentWidget()->window()))
            continue;
        for (const Grab& grab : grabsOf(other))
            if (grab.context == Qt::ApplicationShortcut)
                grabs.push_back(grab);
    }
    QList<const QWidget*> places{nullptr, window};
    for (const QWidget* widget : window->findChildren<QWidget*>())
        if (widget->window() == window)
            places << widget;

    QStringList found;
    std::set<std::tuple<const QObject*, const QObject*, QString>> told;
    for (std::size_t i = 0; i < grabs.size(); ++i) {
        for (std::size_t j = i + 1; j < grabs.size(); ++j) {
            const Grab& a = grabs[i];
            const Grab& b = grabs[j];
            if (a.owner == b.owner)
                continue;
            for (const QKeySequence& key : a.keys) {
                if (!b.keys.contains(key))
                    continue;
                const auto pair = std::make_tuple(std::min(a.owner, b.owner), std::max(a.owner, b.owner),
                                                  key.toString());
                if (told.count(pair))
                    continue;
                for (const QWidget* focus : places) {
                    if (applies(a, window, focus) && applies(b, window, focus)) {
                        found << QStringLiteral("%1: %2 and %3, with the focus on %4")
                                     .arg(key.toString(), a.name, b.name, describe(focus));
                        told.insert(pair);
                        break;
                    }
                }
            }
        }
    }
    return found;
}

// ---- the program's windows ----

class WindowShortcuts : public test::manager::KeyWindowFixture {
protected:
    void SetUp() override
    {
        KeyWindowFixture::SetUp();
        if (IsSkipped())
            return;
        keyActions = std::make_unique<AppKeyActionServices>(opener, alerts, keychain, confirmer);
        KeyActionServices::setShared(keyActions.get());
        delegate = std::make_unique<AppDelegate>(*settings, configs,
                                                 FavoriteServices{opener, sheets, confirmer, alerts, keychain},
                                                 QStringLiteral("1"));
    }
    void TearDown() override
    {
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (isProgramWindow(widget) && !qobject_cast<ManagerTabHost*>(widget) && !widget->parentWidget())
                windows << widget;
        delegate.reset();
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
        KeyActionServices::setShared(nullptr);
        keyActions.reset();
        KeyWindowFixture::TearDown();
    }

    // The window made the active one (a window over another is active
    // only once the application says so).
    static void activate(QWidget* window)
    {
        window->activateWindow();
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == window; })) << describe(window).toStdString();
    }
    // A key pressed as the user presses it, in the active window.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : QApplication::activeWindow(), key, modifiers);
    }
    // The visible top-level widget of type `Window`, once it shows.
    template <class Window>
    static Window* shown()
    {
        Window* found = nullptr;
        waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
                    found = window;
            return found != nullptr;
        });
        return found;
    }
    static QAction* menuItem(QMainWindow* window, const QString& text)
    {
        for (QAction* menu : window->menuBar()->actions())
            if (menu->menu())
                for (QAction* item : menu->menu()->actions())
                    if (item->text() == text)
                        return item;
        ADD_FAILURE() << "no menu item " << text.toStdString();
        return nullptr;
    }

    // The program's windows as the user opens them; each returns the window.
    QWidget* keyBrowser()
    {
        if (!page) {
            other({"SET", "s", "text"});
            other({"HSET", "h", "f", "v"});
            page = openWindow({"s", "h"});
        }
        return page ? page->window() : nullptr;
    }
    QWidget* connectionWindow()
    {
        if (!connections)
            connections = delegate->newConnectionWindow();
        return connections;
    }
    QWidget* preferences()
    {
        auto* window = qobject_cast<QMainWindow*>(connectionWindow());
        if (QAction* item = menuItem(window, QStringLiteral("Preferences...")))
            item->trigger();
        return shown<PreferencesWindowController>();
    }
    QWidget* feedback()
    {
        auto* window = qobject_cast<QMainWindow*>(connectionWindow());
        if (QAction* item = menuItem(window, QStringLiteral("Send Feedback...")))
            item->trigger();
        return shown<FeedbackViewController>();
    }
    TopLevelSplitViewController* browserContent()
    {
        return keyBrowser() ? mainOf(page) : nullptr;
    }
    QWidget* pubSub()
    {
        browserContent()->toolbar()->pubsubItem()->trigger();
        return shown<PubSubWindowController>();
    }
    QWidget* commandHistory()
    {
        browserContent()->toolbar()->historyItem()->trigger();
        return shown<CommandHistoryWindow>();
    }
    QWidget* quickOpen()
    {
        activate(keyBrowser());
        menuItem(page->tabHost(), QStringLiteral("Open Anything..."))->trigger();
        return shown<FilterWindowController>();
    }
    // A page of the key browser's window, beside the key browser's.
    QWidget* serverInformation()
    {
        menuItem(page->tabHost(), QStringLiteral("Server Information"))->trigger();
        ManagerWindow* info = nullptr;
        waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* host = qobject_cast<ManagerTabHost*>(widget); host && host->isVisible())
                    for (int i = 0; i < host->pageCount(); ++i)
                        if (qobject_cast<ServerViewController*>(host->page(i)->contentViewController()))
                            info = host->page(i);
            return info != nullptr;
        });
        return info;
    }
    QWidget* connectionSettings()
    {
        if (!formSheets)
            formSheets = std::make_unique<ConnectionFormSheets>(ConnectionSheetServices{
                configs, *settings, keychain, alerts, confirmer, NotificationCenter::defaultCenter(), {}, {}, {},
                std::nullopt, {}});
        return formSheets->showSettingsWindow(config->id, keyBrowser(), 0);
    }

    struct Kind {
        const char* name;
        QWidget* (WindowShortcuts::*open)();
    };
    static constexpr Kind kinds[] = {
        {"key browser", &WindowShortcuts::keyBrowser},
        {"connection window", &WindowShortcuts::connectionWindow},
        {"preferences", &WindowShortcuts::preferences},
        {"feedback", &WindowShortcuts::feedback},
        {"pub/sub", &WindowShortcuts::pubSub},
        {"command history", &WindowShortcuts::commandHistory},
        {"quick open", &WindowShortcuts::quickOpen},
        {"server information", &WindowShortcuts::serverInformation},
        {"connection settings", &WindowShortcuts::connectionSettings},
    };

    MessageBoxConfirmer confirmer;
    std::unique_ptr<AppKeyActionServices> keyActions;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<ConnectionFormSheets> formSheets;
    ManagerWindow* page = nullptr;
    QPointer<QWidget> connections;
};

// No two shortcuts of a window share a key where both act: in each of the
// program's windows, and in the key browser with each kind of view shown
// (a string, a hash with its row sidebar, the console).
TEST_F(WindowShortcuts, NoTwoShortcutsShareAKeyWhereBothAct)
{
    // The key browser with each kind of view: a string's editor, a hash's
    // table and the sidebar of its row, the console.
    QWidget* browser = keyBrowser();
    ASSERT_TRUE(browser);
    activate(browser);
    KeyContentView* content = test::manager::openKey(page, "s");
    ASSERT_TRUE(content && test::manager::readyText(content));
    EXPECT_EQ(sharedShortcuts(browser).join(u'\n').toStdString(), "") << "a string shown";

    content = test::manager::openKey(page, "h");
    ASSERT_TRUE(content);
    auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
    ASSERT_TRUE(paged);
    ASSERT_TRUE(waitFor([&] { return !paged->model()->busy() && !paged->model()->rows().empty(); }));
    QTableView* table = paged->tableView();
    const QModelIndex cell = table->model()->index(0, table->model()->columnCount() - 1);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
    auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(waitFor([&] { return sidebar->editor() && sidebar->editor()->valueSelector(); }));
    ASSERT_TRUE(test::manager::readyText(sidebar->editor()->valueSelector()));
    EXPECT_EQ(sharedShortcuts(browser).join(u'\n').toStdString(), "") << "a hash and its row shown";
    // Control-F: in the table the filter, in the row's editor its Find.
    CotViewController* rowEditor = sidebar->editor()->valueSelector()->findChild<CotViewController*>();
    ASSERT_TRUE(rowEditor);
    rowEditor->textView()->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(rowEditor->findBar() && rowEditor->findBar()->isVisible());
    EXPECT_FALSE(paged->searchBarShown());
    table->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(paged->searchBarShown());

    menuItem(page->tabHost(), QStringLiteral("Command Query"))->trigger();
    ASSERT_TRUE(waitFor([&] { return QueryViewController::shownIn(page) != nullptr; }));
    EXPECT_EQ(sharedShortcuts(browser).join(u'\n').toStdString(), "") << "the console shown";

    // Every window of the program.
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QWidget* opened = (this->*kind.open)();
        ASSERT_TRUE(opened);
        QWidget* window = opened->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(sharedShortcuts(window).join(u'\n').toStdString(), "");
    }
}

// Control-D, shown beside Duplicate in the key list's menu and in the open
// key's Actions menu, duplicates what the focus is on: in the key list its
// selection (here a folder of one key, while another key stays open; with
// two keys selected nothing), in the open key's view that key; elsewhere
// nothing.
TEST_F(WindowShortcuts, ControlDDuplicatesWhatTheFocusIsOn)
{
    other({"SET", "open", "text"});
    other({"SET", "folder:listed", "v"});
    page = openWindow({"open", "folder:listed"});
    ASSERT_TRUE(page);
    activate(page->window());
    KeyContentView* content = test::manager::openKey(page, "open");
    ASSERT_TRUE(content);
    CotTextView* editor = test::manager::readyText(content);
    ASSERT_TRUE(editor);

    // The folder's row selected: the list's selection is its one key.
    KeyListModel& model = keyListOf(page)->controller().model();
    const QModelIndex folder = model.indexOf(KeyListItem(model.root().keyLeafMap().find("folder:listed")->parent()));
    ASSERT_TRUE(folder.isValid());
    keyListOf(page)->outlineView()->selectRows({folder});
    ASSERT_EQ(contentOf(page), content);

    const struct {
        const char* where;
        QWidget* focus;
        const char* duplicated;
    } cases[] = {
        {"the key list", keyListOf(page)->outlineView(), "folder:listed"},
        {"the open key's editor", editor, "open"},
        {"the open key's Actions button", content->settingsButton(), "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        c.focus->setFocus();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == c.focus; }));
        press(Qt::Key_D, Qt::ControlModifier);
        DuplicateKeyViewController* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] {
            sheet = page->window()->findChild<DuplicateKeyViewController*>();
            return sheet && sheet->isVisible();
        }));
        EXPECT_EQ(sheet->textField()->text(), QString::fromLatin1(c.duplicated));
        QPointer<DuplicateKeyViewController> gone(sheet);
        sheet->cancelButton()->click();
        ASSERT_TRUE(waitFor([&] { return !gone || !gone->isVisible(); }));
        delete gone.data();
    }

    // With the focus outside the key list and the open key (the toolbar)
    // it opens nothing.
    activate(page->window());
    QWidget* toolbar = mainOf(page)->toolbar();
    toolbar->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == toolbar; }));
    press(Qt::Key_D, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->window()->findChild<DuplicateKeyViewController*>());

    // With two keys selected in the list (as its menu shows Duplicate
    // disabled) it opens nothing.
    KeyListOutlineView* outline = keyListOf(page)->outlineView();
    outline->selectRows({folder, model.indexOf(KeyListItem(model.root().keyLeafMap().find("open")))});
    outline->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == outline; }));
    press(Qt::Key_D, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->window()->findChild<DuplicateKeyViewController*>());
}

// Control-W closes the active window, and no other: every window of the
// program, those without a File menu too. In the key browser's window it
// closes the page shown (the server information's, the key browser's; the
// last one closes the window).
TEST_F(WindowShortcuts, ControlWClosesTheActiveWindowAndNoOther)
{
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // A key browser and a connection window stay open beside each.
        keyBrowser();
        connectionWindow();
        QPointer<QWidget> window = (this->*kind.open)();
        ASSERT_TRUE(window);
        activate(window->window());
        const bool browser = window == page->window();
        const bool connectionWindowClosing = window == connections;
        std::vector<std::pair<QPointer<QWidget>, QString>> others;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget != window && widget->isVisible() && isProgramWindow(widget))
                others.emplace_back(widget, describe(widget));
        ASSERT_FALSE(others.empty());

        press(Qt::Key_W, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return !window || !window->isVisible(); })) << "still open";
        for (const auto& [other, name] : others)
            EXPECT_TRUE(other && other->isVisible()) << "closed too: " << name.toStdString();
        if (browser)
            page = nullptr;
        if (connectionWindowClosing)
            connections = nullptr;
    }
}

} // namespace
} // namespace dravo
