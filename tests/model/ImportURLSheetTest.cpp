#include "model/Alert.h"
#include "model/ImportURLSheet.h"
#include "platform/InMemoryKeychain.h"

#include <QObject>

#include <gtest/gtest.h>

#include <vector>

using namespace dravo;

namespace {

struct RecordingPresenter : AlertPresenter {
    std::vector<std::pair<Alert, QObject*>> shown;
    void present(const Alert& alert, QObject* window) override { shown.emplace_back(alert, window); }
};

} // namespace

TEST(ImportURL, ReadsTypedURLs)
{
    struct Case {
        QString text;
        QString host;
        qint64 port;
        QString name;
        QString username;
        SSLMode sslMode;
        std::optional<qint64> defaultDB;
        std::optional<QString> password;
    };
    const auto off = SSLMode::disabled, tls = SSLMode::insecure;
    const std::vector<Case> cases = {
        {"localhost", "localhost", 6379, "localhost", "", off, {}, {}},
        {"rediss://alice:s3cret@cache.example:6380/2", "cache.example", 6380, "cache.example:6380", "alice", tls, 2, "s3cret"},
        {"tls://cache.example", "cache.example", 6379, "cache.example", "", tls, {}, {}},
        {"TLS://cache.example", "cache.example", 6379, "cache.example", "", off, {}, {}},
        {"redis://h/", "h", 6379, "h", "", off, {}, {}},
        {"redis://h/x", "h", 6379, "h", "", off, {}, {}},
        {"redis://h/15", "h", 6379, "h", "", off, 15, {}},
        {"redis://h/2/3", "h", 6379, "h", "", off, {}, {}},
        {"h:7000", "h", 7000, "h:7000", "", off, {}, {}},
        {"redis://:pw@h", "h", 6379, "h", "", off, {}, "pw"},
        {"redis://user:@h", "h", 6379, "h", "user", off, {}, ""},
        {"redis://user@h", "h", 6379, "h", "user", off, {}, {}},
        {"redis://us%40er:p%3Ass@h", "h", 6379, "h", "us@er", off, {}, "p:ss"},
        {"redis://[::1]:7001", "::1", 7001, "::1:7001", "", off, {}, {}},
        {"redis://", "localhost", 6379, "6379", "", off, {}, {}},
        {"redis://:7002", "localhost", 7002, "7002", "", off, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto parsed = parseConnectionURL(c.text);
        ASSERT_TRUE(parsed.has_value());
        const Config& config = *parsed->config;
        EXPECT_EQ(config.host, c.host);
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.name, c.name);
        EXPECT_EQ(config.username, c.username);
        EXPECT_EQ(config.sslMode, c.sslMode);
        EXPECT_EQ(config.defaultDB, c.defaultDB);
        EXPECT_EQ(parsed->password, c.password);
        EXPECT_TRUE(config.storePassword);
        EXPECT_TRUE(config.passwordKeychainId.isEmpty());
        EXPECT_EQ(config.id.size(), 36);
    }
}

TEST(ImportURL, ImportStoresPasswordAndHandsOverTheConnection)
{
    InMemoryKeychain keychain;
    RecordingPresenter alerts;
    std::vector<ConfigPtr> imported;
    ImportURLSheet sheet(keychain, alerts, [&](const ConfigPtr& config) -> std::optional<DravoError> {
        imported.push_back(config);
        return std::nullopt;
    });

    EXPECT_FALSE(ImportURLSheet::importEnabled(""));
    EXPECT_TRUE(ImportURLSheet::importEnabled(" "));

    ASSERT_TRUE(sheet.importURL("rediss://alice:s3cret@cache.example:6380/2", nullptr));
    ASSERT_TRUE(sheet.importURL("localhost", nullptr));
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_TRUE(alerts.shown.empty());
    const Config& withPassword = *imported[0];
    EXPECT_EQ(withPassword.passwordKeychainId, "Dravo " + withPassword.id);
    EXPECT_EQ(keychain.get("Dravo " + withPassword.id), QString("s3cret"));
    EXPECT_TRUE(imported[1]->passwordKeychainId.isEmpty());
    EXPECT_EQ(keychain.size(), 1);
    EXPECT_NE(imported[0]->id, imported[1]->id);
}

TEST(ImportURL, InvalidURLsShowTheirAlertOnTheSheet)
{
    InMemoryKeychain keychain;
    RecordingPresenter alerts;
    int imported = 0;
    ImportURLSheet sheet(keychain, alerts, [&](const ConfigPtr&) -> std::optional<DravoError> {
        ++imported;
        return std::nullopt;
    });
    QObject window;

    const std::vector<QString> invalid = {"a b", "redis://h:99999", "redis://h:abc", "redis://ho^st", "http://%zz", "::"};
    for (const auto& text : invalid) {
        SCOPED_TRACE(text.toStdString());
        alerts.shown.clear();
        EXPECT_FALSE(sheet.importURL(text, &window));
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].first.messageText, text + " is not a valid URL");
        EXPECT_EQ(alerts.shown[0].first.style, Alert::Style::warning);
        EXPECT_EQ(alerts.shown[0].second, &window);
    }
    EXPECT_EQ(imported, 0);
}

TEST(ImportURL, FailedKeychainWriteIsReportedAndNothingImported)
{
    InMemoryKeychain keychain;
    keychain.setWritesFail(true);
    RecordingPresenter alerts;
    int imported = 0;
    ImportURLSheet sheet(keychain, alerts, [&](const ConfigPtr&) -> std::optional<DravoError> {
        ++imported;
        return std::nullopt;
    });
    EXPECT_FALSE(sheet.importURL("redis://:pw@h", nullptr));
    EXPECT_EQ(imported, 0);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].first.messageText, "Failed to save the password in the keychain.");
}

TEST(ImportURL, FailedSaveRemovesThePasswordItemAndKeepsTheSheet)
{
    InMemoryKeychain keychain;
    RecordingPresenter alerts;
    ImportURLSheet sheet(keychain, alerts, [](const ConfigPtr&) -> std::optional<DravoError> {
        return DravoError::operationFailed("Failed to save the connection", "disk full");
    });
    EXPECT_FALSE(sheet.importURL("redis://:pw@h", nullptr));
    EXPECT_EQ(keychain.size(), 0);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].first.messageText, "Failed to save the connection");
}
