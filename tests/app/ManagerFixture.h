#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "app/ManagerServices.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindowOpener.h"
#include "connections/WindowOpener.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include "support/Patience.h"

namespace dravo::test::manager {

class Alerts : public AlertPresenter {
public:
    void present(const Alert& alert, QObject* window) override
    {
        shown.push_back(alert);
        windows.emplace_back(window);
        auto* widget = qobject_cast<QWidget*>(window);
        overShownWindow.push_back(widget && widget->window()->isVisible());
        if (asBoxes && widget) {
            // As the program shows it: a box over the window until OK.
            auto* box = new QMessageBox(QMessageBox::Information, QString(), alert.messageText, QMessageBox::Ok,
                                        widget->window());
            box->setInformativeText(alert.informativeText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->open();
        }
    }
    // Alerts over a window show as message boxes too.
    bool asBoxes = false;
    std::vector<Alert> shown;
    // The window each alert was shown over, and whether that was on screen then.
    std::vector<QPointer<QObject>> windows;
    std::vector<bool> overShownWindow;
};

class Sheets : public ConnectionSheets {
public:
    void newServer(QWidget*) override {}
    void editConnection(const ConfigPtr& config, QWidget*, std::function<void()>) override { edited.push_back(config); }
    void exportConnection(const ConfigPtr&, QWidget*) override {}
    void showConnectionConfig(const ConfigPtr& config, QWidget*, std::optional<int>) override { configShown.push_back(config); }
    void showProtectionLevel(const ConfigPtr& config, QWidget*) override { protectionShown.push_back(config); }
    std::vector<ConfigPtr> edited;
    std::vector<ConfigPtr> configShown;
    std::vector<ConfigPtr> protectionShown;
};

// Settings, saved connections and the window opener of one test; every
// window it opened is closed at the end.
class ManagerFixture : public ::testing::Test {
protected:
    ManagerFixture()
        : settings(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")))),
          configs(*settings, keychain),
          opener(services(), {}, [this] { ++connectionWindowsOpened; })
    {
        SettingsStore::setStandard(settings);
    }
    ~ManagerFixture() override;

    ManagerServices services() { return ManagerServices{configs, *settings, alerts, keychain, sheets, {}, {}, {}, {}}; }

    ConfigPtr addConfig(const QString& name, int port, const QString& host = QStringLiteral("127.0.0.1"))
    {
        auto config = std::make_shared<Config>(Config::makeId(), name, host, port, QString(), false, QString(),
                                               SSLMode::disabled);
        config->storePassword = true;
        configs.update(config);
        return config;
    }

    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> settings;
    InMemoryKeychain keychain;
    ConfigManager configs;
    Alerts alerts;
    Sheets sheets;
    int connectionWindowsOpened = 0;
    ManagerWindowOpener opener;
};

inline ManagerFixture::~ManagerFixture()
{
    // Hosts only: deleting one also deletes its menus, which are top-level widgets too.
    QList<QPointer<ManagerTabHost>> hosts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* host = qobject_cast<ManagerTabHost*>(widget))
            hosts << host;
    }
    for (const QPointer<ManagerTabHost>& host : hosts)
        delete host.data();
    // Replies still on their way find their windows gone.
    QTest::qWait(50);
    SettingsStore::setStandard(nullptr);
}

// Waits up to `ms` for the condition while the event loop runs.
template <class Predicate>
bool waitFor(Predicate predicate, int ms = vantor::test::patienceMs)
{
    return QTest::qWaitFor(predicate, ms);
}

// The visible message box whose text is `text`, once it shows; null when
// none shows within the wait.
inline QMessageBox* openBox(const QString& text)
{
    QMessageBox* found = nullptr;
    waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == text)
                found = box;
        return found != nullptr;
    });
    return found;
}

// Clicks the button of `box` labelled `button`.
inline void click(QMessageBox* box, const QString& button)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == button) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << button.toStdString();
}

} // namespace dravo::test::manager
