#include "app/AppDelegate.h"
#include "app/AppKeyActionServices.h"
#include "app/ApplicationMenu.h"
#include "app/ErrorAlertPresenter.h"
#include "app/FeedbackRequest.h"
#include "app/FeedbackViewController.h"
#include "app/HelpPages.h"
#include "app/InstanceChannel.h"
#include "app/ManagerWindowOpener.h"
#include "app/MessageBoxConfirmer.h"
#include "connections/ConnectionFormSheets.h"
#include "connections/ConnectionImports.h"
#include "dialogs/CollectionSheetsInstaller.h"
#include "model/ConfigManager.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"
#include "runtime/BlockingCalls.h"
#include "values/FormatterSelector.h"
#include "values/UnknownKeyView.h"

#include <QApplication>
#include <QThreadPool>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
#ifndef NDEBUG
    // The UI thread never waits on another: a debug build stops at once where it would.
    vantor::setBlockingCallPolicy(vantor::BlockingCallPolicy::fatal);
#endif
    QApplication::setApplicationName(QStringLiteral("Dravo"));
    QApplication::setApplicationVersion(QStringLiteral(DRAVO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("dravo"));

    // Links come as plain arguments (the desktop file passes %u).
    QStringList links;
    for (const QString& argument : app.arguments().mid(1)) {
        if (!argument.startsWith(QLatin1Char('-')))
            links << argument;
    }

    // A link for a program that already runs is handed to it; this start ends.
    dravo::InstanceChannel channel(dravo::InstanceChannel::defaultSocketPath());
    if (!links.isEmpty() && channel.forward(links.first()))
        return 0;
    channel.listen();

    dravo::ErrorAlertPresenter alerts;
    dravo::MessageBoxConfirmer confirmer;
    dravo::ConnectionFormSheets sheets(dravo::ConnectionSheetServices{
        dravo::ConfigManager::shared(), dravo::SettingsStore::standard(), dravo::defaultKeychain(), alerts, confirmer,
        dravo::NotificationCenter::defaultCenter(), {}, {},
        // The settings sheets' buttons that lead to the application's preferences.
        [](const QString& pane) {
            if (const auto& show = dravo::ApplicationCommands::shared().showPreferences)
                show(pane.isEmpty() ? std::nullopt : std::optional<QString>(pane));
        },
        // The content rules pane's help button opens the page installed with
        // the program; without it the button stays hidden.
        dravo::localHelpPage(QStringLiteral("content-rules.html")),
        {}});
    // The value views' encoder button opens the connection's settings on
    // its "Content Rules" tab.
    dravo::FormatterSelector::encoderSettingsOpener() = [&sheets](QWidget* parent, const QString& configId) {
        sheets.showConnectionConfig(dravo::ConfigManager::shared().find(configId), parent, 1);
    };
    // The unknown-type view's "Request Support" opens the feedback window.
    dravo::UnknownKeyView::featureRequestOpener() = [&alerts](QWidget*) {
        auto* window = new dravo::FeedbackViewController(alerts, dravo::feedback::endpoint(dravo::SettingsStore::standard()),
                                                         QApplication::applicationVersion());
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    };
    // Closing the last manager window brings back a connection window.
    dravo::AppDelegate* appDelegate = nullptr;
    dravo::ManagerWindowOpener opener(dravo::ManagerServices{dravo::ConfigManager::shared(),
                                                             dravo::SettingsStore::standard(), alerts,
                                                             dravo::defaultKeychain(), sheets, {}, {},
                                                             [&sheets](const dravo::ConfigPtr& config, QWidget* presenter) {
                                                                 sheets.showProtectionLevel(config, presenter);
                                                             },
                                                             {}},
                                      {}, [&appDelegate] {
                                          if (appDelegate)
                                              appDelegate->newConnectionWindow();
                                      });
    // The key list's menu and create button open the key sheets through this.
    dravo::AppKeyActionServices keyActions(opener, alerts, dravo::defaultKeychain(), confirmer);
    dravo::KeyActionServices::setShared(&keyActions);
    // The collection views' edit and add-row sheets.
    dravo::installCollectionSheets();
    dravo::ConnectionImports imports(dravo::ConnectionImportServices{
        dravo::ConfigManager::shared(), dravo::defaultKeychain(), alerts, dravo::NotificationCenter::defaultCenter(),
        dravo::SettingsStore::standard(), {}, {}, {}, {}});
    dravo::FavoriteServices services{opener, sheets, confirmer, alerts, dravo::defaultKeychain(), &imports};
    dravo::AppDelegate delegate(dravo::SettingsStore::standard(), dravo::ConfigManager::shared(), services,
                                QApplication::applicationVersion());
    appDelegate = &delegate;
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    if (!links.isEmpty())
        delegate.openUrls(links);
    QObject::connect(&channel, &dravo::InstanceChannel::linkReceived, &delegate,
                     [&delegate](const QString& link) { delegate.openUrls({link}); });
    const int status = QApplication::exec();
    // Decodes and other work still running on the pool post their replies
    // to the application object: they end while it stands, so that each
    // reply is let go of on this thread, never dropped on the pool's.
    QThreadPool::globalInstance()->waitForDone();
    dravo::FormatterSelector::encoderSettingsOpener() = nullptr;
    return status;
}
