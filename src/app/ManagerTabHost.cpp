// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "app/ManagerTabHost.h"

#include "app/ApplicationMenu.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "app/ProgramWindows.h"
#include "app/WindowPlacement.h"
#include "platform/SettingsStore.h"
#include "query/QueryOutputViewController.h"
#include "query/QueryViewController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>

#include <memory>
#include <optional>

namespace dravo {

namespace {

// Written at every close; nothing reads it.
const QString frameKey = QStringLiteral("managerWindowFrame");
// Size and place of key-browser windows, taken by the next one.
const QString autosaveKey = QStringLiteral("managerWindow");

// A rectangle as the platform writes one: "{{x, y}, {w, h}}".
QString frameText(const QRect& frame)
{
    // A window at (10, 20) of 1100 by 700 gives "{{10, 20}, {1100, 700}}": the place first, then
    // the size.
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

} // namespace

ManagerTabHost::ManagerTabHost(SettingsStore& settings, std::function<void()> lastWindowClosed, QWidget* parent)
    : QMainWindow(parent), settings_(settings), lastWindowClosed_(std::move(lastWindowClosed)),
      tabs_(new QTabWidget(this))
{
    setObjectName(QStringLiteral("managerTabHost"));
    // An accepted close deletes the host, so answers that may arrive later reach it through a
    // QPointer and test that first.
    setAttribute(Qt::WA_DeleteOnClose);
    tabs_->setObjectName(QStringLiteral("managerTabs"));
    tabs_->setDocumentMode(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    tabs_->setTabBarAutoHide(true);
    setCentralWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, &ManagerTabHost::updateTitles);
    // QTabWidget only reports the click on a close button and keeps the tab; the page goes once
    // closePage has its agreement.
    connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int index) { closePage(page(index)); });
    buildMenus();
    addApplicationCommands(this);
    resize(1100, 700);
    // With nothing stored the value converts to a null rectangle, which is not valid, so the 1100
    // by 700 set above stays.
    const QRect saved = settings_.value(autosaveKey).toRect();
    if (saved.isValid())
        setGeometry(saved);
    // Inside the screen's free area; beside another key-browser window (both
    // take the saved place) it steps aside so that the first stays in view.
    QList<QWidget*> others;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (qobject_cast<ManagerTabHost*>(other)) others << other;
    fitWindowIntoScreen(this, others, windowCascadeStep);
}

ManagerTabHost::~ManagerTabHost() = default;

int ManagerTabHost::pageCount() const
{
    return tabs_->count();
}

// Gives null for an index out of range as well as for a widget of another type, so closePage can
// take the result unchecked.
ManagerWindow* ManagerTabHost::page(int index) const
{
    return qobject_cast<ManagerWindow*>(tabs_->widget(index));
}

ManagerWindow* ManagerTabHost::currentPage() const
{
    return qobject_cast<ManagerWindow*>(tabs_->currentWidget());
}

void ManagerTabHost::addPage(ManagerWindow* page, ManagerWindow* after)
{
    // With `after` at index 1 of three tabs the new page goes to index 2. A null `after`, or one
    // that is not a tab of this host, gives -1 and the page is appended.
    const int afterIndex = after ? tabs_->indexOf(after) : -1;
    const int index = afterIndex >= 0 ? afterIndex + 1 : tabs_->count();
    tabs_->insertTab(index, page, page->tabTitle());
    connect(page, &ManagerWindow::titleChanged, this, &ManagerTabHost::updateTitles);
    connect(page, &ManagerWindow::tabTitleChanged, this, &ManagerTabHost::updateTitles);
    tabs_->setCurrentIndex(index);
    // Sets the window title from the new page even if setCurrentIndex changed nothing, as when the
    // first page became current on insertion.
    updateTitles();
}

void ManagerTabHost::closePage(ManagerWindow* page)
{
    // Covers the Close command in a host without a current page, and a page that is no longer
    // among the tabs.
    if (!page || tabs_->indexOf(page) < 0)
        return;
    // Asked as leaving its key asks; a save on its way is waited for.
    if (page->holdsTypingOrASave())
        tabs_->setCurrentWidget(page);
    // The answer may come after the host or the page was deleted, so both are guarded; a page that
    // went meanwhile is not removed twice.
    QPointer<ManagerTabHost> self(this);
    QPointer<ManagerWindow> closing(page);
    page->confirmClosing([self, closing](bool close) {
        if (self && closing && close)
            self->removePage(closing);
    });
}

// Works by recursion: each agreement asks the next index, and running past the last tab reports
// true. With three pages where the second refuses, the third is not asked and `done` gets false.
// Nothing is removed here, so a refusal leaves the pages that had already agreed in place.
void ManagerTabHost::confirmPages(int index, std::function<void(bool)> done)
{
    if (index >= tabs_->count()) {
        done(true);
        return;
    }
    // Used without a null test: addPage puts nothing but manager windows into the tabs.
    ManagerWindow* closing = page(index);
    // The page that asks is shown while it asks.
    if (closing->holdsTypingOrASave())
        tabs_->setCurrentIndex(index);
    // If the host is deleted while a page is still asking, the chain ends there and `done` is not
    // called.
    QPointer<ManagerTabHost> self(this);
    closing->confirmClosing([self, index, done = std::move(done)](bool close) {
        if (!self)
            return;
        if (!close) {
            done(false);
            return;
        }
        self->confirmPages(index + 1, done);
    });
}

void ManagerTabHost::removePage(ManagerWindow* page)
{
    // Looked up again because the tabs may have changed between the question and its answer.
    const int index = tabs_->indexOf(page);
    if (index < 0)
        return;
    // Must run before the tab goes, while the host is still visible and has its geometry.
    // removeTab only takes the page out of the tab widget without deleting it, hence the explicit
    // delete.
    pageWillClose(page);
    tabs_->removeTab(index);
    delete page;
    // The close event of an empty host finds no page to ask, so confirmPages answers true at once
    // and the window closes in the same call.
    if (tabs_->count() == 0)
        close();
}

// Runs for each page that goes, from a single tab or from the whole window. The geometry is stored
// each time, so the latest close decides where the next host opens.
void ManagerTabHost::pageWillClose(ManagerWindow*)
{
    // The closing page still counts: at 1 the user would be left without a
    // window (a message or question still open is none).
    if (visibleProgramWindowCount() <= 1 && lastWindowClosed_)
        lastWindowClosed_();
    settings_.setValue(frameKey, frameText(geometry()));
    settings_.setValue(autosaveKey, geometry());
}

void ManagerTabHost::closeEvent(QCloseEvent* event)
{
    // Set when the pages agreed after an earlier close event had been ignored; the second event
    // then skips the questions and goes straight to the removal.
    if (!closeAgreed_) {
        // Each page first (its unsaved typing, a save on its way); the
        // window closes once every one agreed, which may come later.
        struct Answer {
            // Shared with the callback, which may outlive this call. `later` tells whether
            // closeEvent has already moved on; `now` holds an answer given before that, and stays
            // empty while a page is still asking.
            bool later = false;
            std::optional<bool> now;
        };
        auto answer = std::make_shared<Answer>();
        QPointer<ManagerTabHost> self(this);
        confirmPages(0, [self, answer](bool close) {
            // Answered while confirmPages was still running: only record it, since the code below
            // decides about the event. Calling close() here would start a second close inside the
            // first.
            if (!answer->later) {
                answer->now = close;
                return;
            }
            if (!self)
                return;
            if (!close) {
                callOffQuit();
                return;
            }
            // The flag has to be set before close(), or the new close event would ask every page
            // again. After close() the lambda no longer touches the host, which may be on its way
            // to deletion.
            self->closeAgreed_ = true;
            self->close();
            quitGoesOn();
        });
        answer->later = true;
        // Goes on only with an immediate yes. An immediate no also calls off a quit; with no
        // answer yet the event is ignored for now, and the callback closes the window or calls off
        // the quit later.
        if (!answer->now || !*answer->now) {
            if (answer->now)
                callOffQuit();
            event->ignore();
            return;
        }
    }
    // Takes the pages from the end until none is left. removePage would not do here: it calls
    // close() itself when the last tab goes, and this is already the close event.
    while (tabs_->count() > 0) {
        ManagerWindow* last = page(tabs_->count() - 1);
        pageWillClose(last);
        tabs_->removeTab(tabs_->count() - 1);
        delete last;
    }
    // Accepts the event, after which the delete-on-close attribute disposes of the host.
    QMainWindow::closeEvent(event);
}

void ManagerTabHost::updateTitles()
{
    // The title signals don't say which page sent them, so the text and tooltip of each tab are
    // set again. Without a current page the window title stays as it was.
    for (int i = 0; i < tabs_->count(); ++i) {
        if (ManagerWindow* p = page(i)) {
            tabs_->setTabText(i, p->tabTitle());
            tabs_->setTabToolTip(i, p->title());
        }
    }
    if (ManagerWindow* current = currentPage())
        setWindowTitle(current->title());
}

void ManagerTabHost::buildMenus()
{
    // The menus are built once for the host, so the page commands look up the current page when
    // they run instead of capturing one.
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* newTab = file->addAction(tr("New &Tab"), this, [this] {
        if (ManagerWindow* current = currentPage())
            current->newWindowForTab();
    });
    newTab->setObjectName(QStringLiteral("newTabAction"));
    newTab->setShortcut(QKeySequence::AddTab);
    QAction* closeTab = file->addAction(tr("&Close"), this, [this] { closePage(currentPage()); });
    closeTab->setObjectName(QStringLiteral("closeTabAction"));
    // Every key the desktop closes with (Control-W, Control-F4), not the first alone.
    closeTab->setShortcuts(QKeySequence::Close);
    file->addSeparator();
    // The console's export: the last single reply of the console shown.
    QAction* exportResults = file->addAction(tr("Export Results..."), this, [this] {
        if (QueryViewController* console = QueryViewController::shownIn(currentPage()))
            console->mainSplit()->exportCommandResults();
    });
    exportResults->setObjectName(QStringLiteral("exportCommandResultsAction"));
    // Worked out each time the menu opens, as the current page or its console may have changed
    // since. Export needs a console that is shown and has a response.
    connect(file, &QMenu::aboutToShow, this, [this, exportResults] {
        QueryViewController* console = QueryViewController::shownIn(currentPage());
        exportResults->setEnabled(console && console->output()->response());
    });
    file->addSeparator();
    // Quitting concerns the whole program: the receiver is the application object and the handler
    // captures nothing of this host.
    QAction* quit = file->addAction(tr("&Quit"), qApp, [] { quitApplication(); });
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);

    QMenu* go = menuBar()->addMenu(tr("&Go"));
    QAction* back = go->addAction(tr("Back"), this, [this] {
        // The content is tested as well as the page, because a manager window can be made without
        // content and then returns null here.
        if (ManagerWindow* current = currentPage(); current && current->contentViewController())
            current->contentViewController()->goBack();
    });
    back->setObjectName(QStringLiteral("goBack"));
    back->setShortcut(QKeySequence::Back);
    QAction* forward = go->addAction(tr("Forward"), this, [this] {
        if (ManagerWindow* current = currentPage(); current && current->contentViewController())
            current->contentViewController()->goForward();
    });
    forward->setObjectName(QStringLiteral("goForward"));
    forward->setShortcut(QKeySequence::Forward);
    connect(go, &QMenu::aboutToShow, this, [this, back, forward] {
        // A host without pages, or a page without content, gives null and so disables both Back
        // and Forward.
        TopLevelSplitViewController* content = currentPage() ? currentPage()->contentViewController() : nullptr;
        back->setEnabled(content && content->history().canGoBack());
        forward->setEnabled(content && content->history().canGoForward());
    });
    go->addSeparator();
    QAction* command = go->addAction(tr("Command Query"), this, [this] {
        if (ManagerWindow* current = currentPage()) {
            // Only content of this type has a command query; on a page with other content the
            // shortcut does nothing.
            if (auto* main = qobject_cast<MainSplitViewController*>(current->contentViewController()))
                main->goToCommandQuery();
        }
    });
    command->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    QAction* anything = go->addAction(tr("Open Anything..."), this, [this] {
        if (ManagerWindow* current = currentPage())
            current->openAnything();
    });
    anything->setObjectName(QStringLiteral("openAnythingAction"));
    anything->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));

    QMenu* connection = menuBar()->addMenu(tr("&Connection"));
    QAction* reconnect = connection->addAction(tr("Reconnect"), this, [this] {
        if (ManagerWindow* current = currentPage(); current && current->contentViewController())
            current->contentViewController()->reconnectIfNeeded();
    });
    reconnect->setObjectName(QStringLiteral("reconnectAction"));
    reconnect->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    connection->addAction(tr("Server Information"), this, [this] {
        if (ManagerWindow* current = currentPage(); current && current->contentViewController())
            current->contentViewController()->openServerInfo();
    });
}

} // namespace dravo
