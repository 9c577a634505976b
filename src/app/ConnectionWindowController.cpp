#include "app/ConnectionWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <utility>

#include "app/ApplicationMenu.h"
#include "app/FeedbackRequest.h"
#include "app/FeedbackViewController.h"
#include "app/WindowPlacement.h"
#include "connections/ConnectionSidebarViewController.h"
#include "connections/ConnectionSplitViewController.h"
#include "connections/FavoriteViewController.h"
#include "platform/SettingsStore.h"

namespace dravo {

namespace {

const QString frameKey = QStringLiteral("connectionWindow");

// The window's menu bar. A menu bar takes its overflow button's icon from the
// style: a PNG of Qt's own, read through QImageReader, which first offers any
// file to every image-format plugin and so loads them all (SVG with QtSvg, JPEG
// with libjpeg, GIF, ICO), none of which the first window needs. The program's
// first menu bar is therefore made while Qt lists no plugin folder, so the PNG
// goes straight to Qt's built-in reader (the same icon); the folders are back
// before anything else is made, and the plugins load when an image first
// needs them.
QMenuBar* makeMenuBar(QMainWindow* window) {
    static bool first = true;
    if (!std::exchange(first, false)) return window->menuBar();
    const QStringList folders = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QMenuBar* bar = window->menuBar();
    QCoreApplication::setLibraryPaths(folders);
    return bar;
}

}  // namespace

ConnectionWindowController::ConnectionWindowController(FavoriteItemModel& model,
                                                       const FavoriteServices& services,
                                                       SettingsStore& settings, const QString& buildVersion,
                                                       std::function<void()> newWindow, QWidget* parent)
    : QMainWindow(parent), settings_(settings) {
    setObjectName(QStringLiteral("connectionWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("New Connection"));

    auto* list = new FavoriteViewController(model, services);
    auto* sidebar = new ConnectionSidebarViewController(buildVersion, services.imports);
    setCentralWidget(new ConnectionSplitViewController(sidebar, list, settings_));

    QMenu* file = makeMenuBar(this)->addMenu(tr("&File"));
    QAction* newAction = file->addAction(tr("&New"), this, [newWindow] {
        if (newWindow) newWindow();
    });
    newAction->setShortcut(QKeySequence::New);
    newAction->setObjectName(QStringLiteral("newWindowAction"));
    QAction* closeAction = file->addAction(tr("&Close"), this, &QWidget::close);
    // Every key the desktop closes with (Control-W, Control-F4), not the first alone.
    closeAction->setShortcuts(QKeySequence::Close);
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), qApp, [] { quitApplication(); });
    quit->setShortcut(QKeySequence::Quit);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    AlertPresenter& alerts = services.alerts;
    QAction* feedbackAction = help->addAction(tr("Send Feedback..."), this, [this, &alerts] {
        auto* window = new FeedbackViewController(alerts, feedback::endpoint(settings_),
                                                  QApplication::applicationVersion());
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    });
    feedbackAction->setObjectName(QStringLiteral("sendFeedbackAction"));

    resize(860, 560);
    // The frame is kept as Qt's own geometry record, which a window manager's
    // decorations do not shift; a rectangle from an earlier version still
    // places the window.
    const QVariant saved = settings_.value(frameKey);
    if (saved.typeId() == QMetaType::QByteArray) {
        restoreGeometry(saved.toByteArray());
    } else if (saved.toRect().isValid()) {
        setGeometry(saved.toRect());
    }
    // Inside the screen's free area; a window opened beside another one
    // steps aside from it, on its own it opens where the last one was closed.
    QList<QWidget*> others;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (qobject_cast<ConnectionWindowController*>(other)) others << other;
    fitWindowIntoScreen(this, others, windowCascadeStep);
}

void ConnectionWindowController::closeEvent(QCloseEvent* event) {
    settings_.setValue(frameKey, saveGeometry());
    QMainWindow::closeEvent(event);
}

}  // namespace dravo
