#include "app/ApplicationMenu.h"

#include "app/ProductLinks.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace dravo {

namespace {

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

bool quitting = false;

} // namespace

void quitApplication()
{
    quitting = true;
    QApplication::closeAllWindows();
}

void quitGoesOn()
{
    if (quitting)
        QTimer::singleShot(0, qApp, [] {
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
    preferences->setMenuRole(QAction::PreferencesRole);
    QObject::connect(preferences, &QAction::triggered, window, [] {
        if (const auto& show = ApplicationCommands::shared().showPreferences)
            show(std::nullopt);
    });
    // Above the separator and Quit when there are.
    QAction* before = nullptr;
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
        file->insertAction(file->actions().isEmpty() ? nullptr : file->actions().first(), connections);
    }

    QMenu* help = menuTitled(window, QObject::tr("&Help"));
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
