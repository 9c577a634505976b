#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "connect/ConnectTestSupport.h"
#include "connect/RedisConnector.h"
#include "support/RedisServer.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dravo::test {

// One redis-server for the whole test binary, started on first use on the
// main thread (which outlives every test).
inline vantor::test::RedisServer& sharedServer()
{
    static vantor::test::RedisServer server;
    return server;
}

// A connected client on the audited road, through a connector of its own.
class ConnectedClient {
public:
    explicit ConnectedClient(ConfigPtr config = nullptr)
        : config_(config ? config : makeConfig(sharedServer().host(), sharedServer().port())),
          delegate_(std::make_shared<RecordingDelegate>()), connector_(config_, alerts_, keychain_)
    {
        connector_.setDelegate(delegate_);
        connector_.connect();
        waitUntil([this] { return delegate_->client != nullptr; });
    }

    const std::shared_ptr<AuditableRedis>& client() const { return delegate_->client; }
    RedisConnector& connector() { return connector_; }
    const ConfigPtr& config() const { return config_; }

    // Sends and waits for the reply's text ("" for a failure or no text).
    std::string command(const QString& name, RedisArgs args = {})
    {
        auto result = awaitResult(client()->send(name, std::move(args)));
        return result.ok() ? result.value().string().value_or(std::string()) : std::string();
    }

private:
    ConfigPtr config_;
    RecordingAlerts alerts_;
    InMemoryKeychain keychain_;
    std::shared_ptr<RecordingDelegate> delegate_;
    RedisConnector connector_;
};

// The texts of a model's column, row by row.
inline QStringList columnTexts(const QAbstractItemModel& model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

// The folder that DRAVO_SCREENSHOT_DIR names (screenshots for the
// documentation), or empty: then no screenshot is written.
inline QString screenshotFolder()
{
    return qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
}

inline bool saveScreenshotTo(const QString& folder, QWidget& widget, const QString& name)
{
    return widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace dravo::test
