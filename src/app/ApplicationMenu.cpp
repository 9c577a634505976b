/*
 * Adds the shared commands to a window's menus and closes the windows one after another on quit.
 * Menu actions look up their handler in ApplicationCommands when triggered, so handlers may be set
 * or cleared after the menus are built. Quitting is a round that can pause: the quitting flag
 * stays set while a window holds it up, quitGoesOn starts a new round, and callOffQuit clears the
 * flag.
 */
#include "app/ApplicationMenu.h"

#include "app/ProductLinks.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace dravo {

namespace {

// Titles are compared exactly, ampersand included: a menu titled "File" does not match "&File" and
// a second menu would be added.
QMenu* menuTitled(QMainWindow* window, const QString& title)
{
    for (QAction* action : window->menuBar()->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return window->menuBar()->addMenu(title);
}

void openPage(const QUrl& url)
{
    if (const auto& open = ApplicationCommands::shared().openUrl)
        open(url);
}

} // namespace

namespace {

// Outlives a single quitApplication call, so a window that closes later can tell that a quit is
// still wanted.
bool quitting = false;

} // namespace

void quitApplication()
{
    quitting = true;
    // Window by window, as closeAllWindows would, but a window that asks
    // first ends the round: its boxes are not closed under the question,
    // and its answer goes on with the quit (quitGoesOn) or calls it off.
    QList<QPointer<QWidget>> tried;
    // The widget list is fetched anew for each window, since closing one can destroy others or
    // bring up new ones. The guarded pointers in tried turn null when their widget is deleted, so
    // a new widget at the same address is not taken for one already tried.
    for (;;) {
        QWidget* next = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip ||
                tried.contains(widget))
                continue;
            // A box or sheet goes with the window it belongs to.
            if (qobject_cast<QDialog*>(widget) && widget->parentWidget())
                continue;
            next = widget;
            break;
        }
        if (!next)
            return;
        tried << next;
        // With windows A and B, A may close while B refuses. The round ends with quitting still
        // true; once B has closed, quitGoesOn begins again with an empty tried list.
        if (!next->close())
            return;
    }
}

void quitGoesOn()
{
    if (quitting)
        QTimer::singleShot(0, qApp, [] {
            // Checked again because callOffQuit may have run between queueing and this call.
            if (quitting)
                quitApplication();
        });
}

void callOffQuit()
{
    quitting = false;
}

ApplicationCommands& ApplicationCommands::shared()
{
    static ApplicationCommands commands;
    return commands;
}

void addApplicationCommands(QMainWindow* window)
{
    QMenu* file = menuTitled(window, QObject::tr("&File"));
    QAction* preferences = new QAction(QObject::tr("Preferences..."), window);
    preferences->setObjectName(QStringLiteral("preferencesAction"));
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // On macOS this role lets Qt move the action to the application menu.
    preferences->setMenuRole(QAction::PreferencesRole);
    QObject::connect(preferences, &QAction::triggered, window, [] {
        if (const auto& show = ApplicationCommands::shared().showPreferences)
            show(std::nullopt);
    });
    // Above the separator and Quit when there are.
    QAction* before = nullptr;
    // The first separator marks the place. If there is none, before stays null and insertAction
    // appends at the end.
    const QList<QAction*> actions = file->actions();
    for (QAction* action : actions) {
        if (action->isSeparator()) {
            before = action;
            break;
        }
    }
    file->insertAction(before, preferences);

    // The saved connections are one command away from every window.
    if (!window->findChild<QAction*>(QStringLiteral("newWindowAction"))) {
        QAction* connections = new QAction(QObject::tr("New Connection Window"), window);
        connections->setObjectName(QStringLiteral("newConnectionWindowAction"));
        connections->setShortcut(QKeySequence::New);
        QObject::connect(connections, &QAction::triggered, window, [] {
            if (const auto& open = ApplicationCommands::shared().newConnectionWindow)
                open();
        });
        // The actions are read afresh, as Preferences was inserted after the earlier copy was
        // taken; this item goes ahead of them all.
        file->insertAction(file->actions().isEmpty() ? nullptr : file->actions().first(), connections);
    }

    QMenu* help = menuTitled(window, QObject::tr("&Help"));
    // Sets the links apart from existing entries; an empty menu gets no leading separator.
    if (!help->actions().isEmpty())
        help->addSeparator();
    QAction* documentation = help->addAction(QObject::tr("Documentation"), window,
                                             [] { openPage(ProductLinks::documentation()); });
    documentation->setObjectName(QStringLiteral("documentationAction"));
    QAction* terms =
        help->addAction(QObject::tr("Terms of Use"), window, [] { openPage(ProductLinks::termsOfUse()); });
    terms->setObjectName(QStringLiteral("termsOfUseAction"));
    QAction* privacy =
        help->addAction(QObject::tr("Privacy Policy"), window, [] { openPage(ProductLinks::privacyPolicy()); });
    privacy->setObjectName(QStringLiteral("privacyPolicyAction"));
}

} // namespace dravo
