/*
 * Runs the application's start, its windows and its links. Before the first window the theme is
 * applied and the launch marked as pending; the first window is then watched until it paints,
 * which leads to countLaunch. Menus reach this object through the shared command table, which the
 * constructor fills and the destructor empties. New windows work on one model over one list, while
 * links pass through parsing and a confirmation before a connection window opens.
 */
#include "app/AppDelegate.h"

#include "app/ApplicationMenu.h"
#include "app/ConnectionLink.h"
#include "app/ConnectionWindowController.h"
#include "app/Theme.h"
#include "app/preferences/PreferencePanes.h"
#include "app/preferences/PreferencesWindowController.h"
#include "connections/Confirmer.h"
#include "connections/FavoriteItemModel.h"
#include "connections/WindowOpener.h"
#include "connect/SSHTunnelFiles.h"
#include "model/Alert.h"
#include "encoding/EncoderScriptFolder.h"
#include "model/ConfigManager.h"
#include "model/RatingManager.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QTimer>

namespace dravo {

// The model is built from *list_, so list_ has to be declared, and thus constructed, before
// model_. The settings and configs are held by reference and must outlive this object.
AppDelegate::AppDelegate(SettingsStore& settings, ConfigManager& configs, FavoriteServices services,
                         QString buildVersion, QObject* parent)
    : QObject(parent),
      settings_(settings),
      configs_(configs),
      services_(services),
      buildVersion_(std::move(buildVersion)),
      list_(std::make_unique<SavedConnectionList>(configs_, settings_)),
      model_(std::make_unique<FavoriteItemModel>(*list_)) {
    // The lambdas below that capture this are stored in objects that can outlast the delegate, so
    // the destructor has to clear them.
    auto& commands = ApplicationCommands::shared();
    commands.showPreferences = [this](const std::optional<QString>& pane) { showPreferences(pane); };
    commands.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    commands.newConnectionWindow = [this] { newConnectionWindow(); };
    sshSettingsOpener() = [this] { showPreferences(QStringLiteral("ssh")); };
}

AppDelegate::~AppDelegate() {
    // A launch still pending is written here, while the members it needs exist.
    countLaunch();
    auto& commands = ApplicationCommands::shared();
    commands.showPreferences = nullptr;
    commands.openUrl = nullptr;
    commands.newConnectionWindow = nullptr;
    sshSettingsOpener() = nullptr;
}

void AppDelegate::applicationWillFinishLaunching() {
    applyTheme(int(settings_.integer(QString::fromLatin1(SettingsKeys::theme))));
    launchPending_ = true;
    // The unique connection keeps a second call of this method from connecting countLaunch twice.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::countLaunch, Qt::UniqueConnection);
}

// Reached from the first paint, from aboutToQuit and from the destructor, in whatever order they
// come. The pending flag lets just the first of them write the event.
void AppDelegate::countLaunch() {
    if (firstWindow_) {
        firstWindow_->removeEventFilter(this);
        firstWindow_ = nullptr;
    }
    if (!launchPending_) return;
    // Cleared before the write, so a repeated call returns early.
    launchPending_ = false;
    RatingManager(settings_, buildVersion_).addEvent(ReviewEvent::moderate);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == firstWindow_ && event->type() == QEvent::Paint) {
        // After the paint under way has reached the screen.
        QTimer::singleShot(0, this, &AppDelegate::countLaunch);
        // One paint is enough: with the filter gone, later paints queue no further calls.
        firstWindow_->removeEventFilter(this);
        firstWindow_ = nullptr;
    }
    // The paint is passed on, not swallowed, so the window still draws itself.
    return QObject::eventFilter(watched, event);
}

PreferencesWindowController& AppDelegate::preferencesWindowController() {
    if (!preferences_) {
        PreferenceServices services{settings_,
                                    NotificationCenter::defaultCenter(),
                                    services_.alerts,
                                    [](const QUrl& url) { return QDesktopServices::openUrl(url); },
                                    [](int theme) { applyTheme(theme); },
                                    encoderScriptsFolder(),
                                    {}};
        // Built once; later calls return the same controller, so it can keep its state between
        // showings.
        preferences_ = std::make_unique<PreferencesWindowController>(makePreferencePanes(services));
    }
    return *preferences_;
}

void AppDelegate::showPreferences(const std::optional<QString>& pane) { preferencesWindowController().showWindow(pane); }

void AppDelegate::applicationDidFinishLaunching() {
    QWidget* window = newConnectionWindow();
    // Without a pending launch there is nothing to count, so the window is not watched.
    if (launchPending_ && !firstWindow_) {
        firstWindow_ = window;
        window->installEventFilter(this);
    }
}

QWidget* AppDelegate::newConnectionWindow() {
    // Each window loads the stored list, as the list is read when a window
    // loads; all windows then share it.
    list_->setItems(ConnectionItem::load(settings_));
    auto* window = new ConnectionWindowController(*model_, services_, settings_, buildVersion_,
                                                  [this] { newConnectionWindow(); });
    addApplicationCommands(window);
    window->show();
    return window;
}

QWidget* AppDelegate::openUrls(const QStringList& urls) {
    // An empty list must be caught here, as first() needs at least one element.
    if (urls.isEmpty()) return nullptr;
    const ConnectionLink::Parsed parsed = ConnectionLink::parse(urls.first());
    switch (parsed.outcome) {
        case ConnectionLink::Parsed::Outcome::ignored:
            return nullptr;
        case ConnectionLink::Parsed::Outcome::refused:
            showAlert(services_.alerts, nullptr, tr("The link cannot be opened."), parsed.reason);
            return nullptr;
        case ConnectionLink::Parsed::Outcome::accepted:
            break;
    }
    // Nothing is stored or opened before this answer: a declined link leaves configs_ untouched.
    if (!services_.confirmer.confirm(parsed.link->confirmation(), nullptr)) return nullptr;
    ConfigPtr config = parsed.link->makeConfig();
    configs_.update(config);
    return services_.opener.openConnectionWindow(config, std::nullopt, std::nullopt);
}

}  // namespace dravo
