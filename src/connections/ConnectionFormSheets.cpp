/*
 * Builds the connection windows on demand: each request makes a fresh view controller from the
 * shared services and shows it. Adding and editing both go through openForm and differ in whether
 * an id is passed; the form can lead on to showSettingsWindow through a callback. The constructor
 * fills in missing file dialogs and a missing rule editor, so the later methods hand those
 * functions on without testing them. Requests that take a connection do nothing when it is null,
 * and a presenter is replaced by its top-level window before it becomes a parent.
 */
#include "connections/ConnectionFormSheets.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "connections/ConnectionConfigViewController.h"
#include "connections/ConnectionSettingViewController.h"
#include "connections/ExportConnectionViewController.h"
#include "connections/FileDialogs.h"
#include "connections/ProtectionLevelViewController.h"
#include "editor/ContentRuleEditViewController.h"
#include "model/ConfigManager.h"

namespace dravo {

ConnectionFormSheets::ConnectionFormSheets(ConnectionSheetServices services) : services_(std::move(services)) {
    if (!services_.pickFile) services_.pickFile = askKeyFile;
    if (!services_.saveFile) services_.saveFile = askSaveFile;
    if (!services_.editRule) {
        // The lambda captures these two pointers and not `this`, because copies of it are handed
        // to settings windows. The settings store and the alert presenter must therefore outlive
        // every copy.
        SettingsStore* settings = &services_.settings;
        AlertPresenter* alerts = &services_.alerts;
        services_.editRule = [settings, alerts](QWidget* presenter, ContentRulePtr rule,
                                                std::function<void(ContentRulePtr)> done) {
            // A window-modal sheet over the settings window; it offers the
            // encoder scripts of the settings that window edits.
            auto* sheet = new ContentRuleEditViewController(presenter);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->setSettingsStore(*settings);
            sheet->setAlertPresenter(alerts);
            sheet->callback = std::move(done);
            sheet->setRule(std::move(rule));
            sheet->open();
        };
    }
}

void ConnectionFormSheets::openForm(std::optional<QString> existingId, QWidget* presenter,
                                    std::function<void(const QString&)> callback) {
    ConnectionFormServices form{services_.configs, services_.keychain, services_.alerts, services_.confirmer,
                                services_.center,  services_.pickFile, {}};
    // Captures `this`, so this object has to outlive the form. With no presenter the settings
    // window gets no parent, is centred on the primary screen and stays resizable.
    form.showMoreSettings = [this](const QString& id) { showSettingsWindow(id, nullptr, std::nullopt); };
    auto* sheet = new ConnectionSettingViewController(form, std::move(existingId), std::move(callback),
                                                      presenter ? presenter->window() : nullptr);
    sheet->present();
}

void ConnectionFormSheets::newServer(QWidget* presenter) { openForm(std::nullopt, presenter, nullptr); }

void ConnectionFormSheets::editConnection(const ConfigPtr& config, QWidget* presenter, std::function<void()> saved) {
    if (!config) return;
    // The form's callback takes a string that is of no use here, so it is dropped. `saved` is
    // tested when it is called, since calling an empty std::function throws.
    openForm(config->id, presenter, [saved](const QString&) {
        if (saved) saved();
    });
}

void ConnectionFormSheets::exportConnection(const ConfigPtr& config, QWidget* presenter) {
    if (!config) return;
    auto* sheet =
        new ExportConnectionViewController(config, services_.keychain, services_.alerts, services_.confirmer,
                                           services_.saveFile, presenter ? presenter->window() : nullptr);
    sheet->present();
}

void ConnectionFormSheets::showConnectionConfig(const ConfigPtr& config, QWidget* presenter,
                                                std::optional<int> defaultTab) {
    if (config) showSettingsWindow(config->id, presenter, defaultTab);
}

QWidget* ConnectionFormSheets::showSettingsWindow(const QString& configId, QWidget* presenter,
                                                  std::optional<int> defaultTab) {
    ConnectionConfigServices services{services_.configs, services_.settings, services_.editRule,
                                      services_.showPreferences, services_.contentRulesHelpPage,
                                      &services_.alerts};
    QWidget* parent = presenter ? presenter->window() : nullptr;
    auto* window = new ConnectionConfigViewController(services, configId, defaultTab, parent);
    // A widget with a parent is otherwise drawn inside it; the flag makes this a top-level window
    // that the parent still owns.
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Centred over the parent window, or on the screen.
    const QRect area = parent ? parent->frameGeometry()
                              : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                  : QRect());
    // move() sets the top left corner, so half the window is taken off the centre. A parent of
    // 1000x800 at (100, 100) has its centre at (599, 499); a 600x400 window has its own at (299,
    // 199) and lands at (300, 300).
    if (area.isValid()) window->move(area.center() - window->rect().center());
    // Over a manager window it is a fixed child window, as the toolbar opens it.
    if (presenter) window->setFixedSize(window->size());
    window->show();
    window->raise();
    window->activateWindow();
    // The window deletes itself on closing, so a caller must not keep this pointer beyond that.
    return window;
}

void ConnectionFormSheets::showProtectionLevel(const ConfigPtr& config, QWidget* presenter) {
    if (!config) return;
    auto* sheet = new ProtectionLevelViewController(services_.configs, services_.alerts, config->id,
                                                    presenter ? presenter->window() : nullptr);
    sheet->present();
}

}  // namespace dravo
