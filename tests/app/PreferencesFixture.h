/*
 * Gives preference tests a PreferenceServices bundle whose effects end up in members a test can
 * read: alerts in alerts.shown, notification names in posted, links in opened and theme numbers in
 * themes.
 */
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

#include "app/preferences/PreferencePane.h"
#include "model/Alert.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"

namespace dravo::test {

class PaneAlerts : public AlertPresenter {
public:
    void present(const Alert& alert, QObject*) override { shown.push_back(alert); }
    std::vector<Alert> shown;
};

// Settings in a temporary file, a notification center of their own that
// records every post, and the desktop's openers recorded instead of run.
class PreferencesFixture : public ::testing::Test {
protected:
    PreferencesFixture()
        : settings(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini"))))
    {
        // The empty name subscribes to notifications of every name.
        token = center.addObserver(QString(), [this](const Notification& n) { posted << n.name; });
    }
    ~PreferencesFixture() override { center.removeObserver(token); }

    // The callbacks capture this and the store is passed by dereference, so nothing built from the
    // bundle may outlive the fixture.
    PreferenceServices services()
    {
        return PreferenceServices{*settings,
                                  center,
                                  alerts,
                                  [this](const QUrl& url) {
                                      opened << url;
                                      return openSucceeds;
                                  },
                                  [this](int theme) { themes << theme; },
                                  dir.filePath(QStringLiteral("Scripts")),
                                  [] { return QStringList{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Fira Code")}; }};
    }

    // A missing key gives an invalid QVariant, which differs from a stored 0 or empty text.
    QVariant stored(const char* key) { return settings->storedValue(QString::fromLatin1(key)).value_or(QVariant()); }

    // Declared before settings, since members initialise in this order and the store's path comes
    // from dir.
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> settings;
    NotificationCenter center;
    NotificationCenter::Token token = 0;
    PaneAlerts alerts;
    QStringList posted;
    QList<QUrl> opened;
    // Set to false to make the URL opener report failure.
    bool openSucceeds = true;
    QList<int> themes;
};

} // namespace dravo::test
