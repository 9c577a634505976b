#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "connect/ConnectionStatus.h"
#include "connect/ProtectionConfirmer.h"
#include "connect/RedisConnectorDelegate.h"
#include "model/Alert.h"
#include "model/Config.h"
#include "platform/InMemoryKeychain.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"
#include "runtime/RuntimeError.h"
#include "support/Patience.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace dravo::test {

// A settings store of its own in a temporary folder for the test's life.
class ScopedSettings {
  public:
    ScopedSettings() {
        store_ = std::make_shared<SettingsStore>(dir_.filePath(QStringLiteral("settings.ini")));
        SettingsStore::setStandard(store_);
    }
    // Sets null, not the store that was there before, so these objects must not be nested: the end
    // of the inner one would undo the outer one's installation.
    ~ScopedSettings() { SettingsStore::setStandard(nullptr); }
    SettingsStore& store() { return *store_; }

  private:
    // Declared before store_ so that it is destroyed after it: the folder is removed once this
    // object has let go of the store.
    QTemporaryDir dir_;
    std::shared_ptr<SettingsStore> store_;
};

// Answers every confirmation with `answer` and keeps what it was shown.
class ScriptedConfirmer : public ProtectionConfirmer {
  public:
    int confirm(const std::vector<ProtectedCommand>& commands) override {
        asked.push_back(commands);
        return answer;
    }
    // Read at each call, so a test can change it between two confirmations.
    int answer = 1;
    std::vector<std::vector<ProtectedCommand>> asked;
};

// Installs a scripted confirmer for the test's life.
class ScopedConfirmer {
  public:
    ScopedConfirmer() : confirmer(std::make_shared<ScriptedConfirmer>()) {
        setProtectionConfirmer(confirmer);
    }
    ~ScopedConfirmer() { setProtectionConfirmer(nullptr); }
    // Public so that a test can set the answer and read what was asked while the confirmer is
    // installed.
    std::shared_ptr<ScriptedConfirmer> confirmer;
};

// Keeps alerts in the order they came and shows nothing, so no test waits for a click.
class RecordingAlerts : public AlertPresenter {
  public:
    void present(const Alert& alert, QObject*) override { alerts.push_back(alert); }
    std::vector<Alert> alerts;
};

// Records what a connector reports. The client and config are those of the latest connection,
// while statuses and prompts pile up in order of arrival.
class RecordingDelegate : public RedisConnectorDelegate {
  public:
    void redisConnected(std::shared_ptr<AuditableRedis> client, std::shared_ptr<Config> config) override {
        // The parameter hides the field of the same name, hence this->.
        this->client = std::move(client);
        connectedConfig = std::move(config);
        ++connectedCalls;
    }
    void connectionStatusChanged(const ConnectionStatus& status) override { statuses.push_back(status); }
    void presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt) override {
        prompts.push_back(prompt);
        // The prompt is stored before it is answered, so the callback already finds it in prompts.
        // Without a callback it stays unanswered, and the test can answer it later.
        if (answerPrompt) answerPrompt(*prompt);
    }

    std::vector<std::string> caseNames() const {
        std::vector<std::string> names;
        for (const auto& status : statuses) names.emplace_back(status.caseName());
        return names;
    }
    // Looks at the last status alone: connected or a problem is final. An earlier problem followed
    // by another attempt does not count, nor does an empty list.
    bool hasFinalStatus() const {
        if (statuses.empty()) return false;
        const auto kind = statuses.back().kind();
        return kind == ConnectionStatus::Kind::connected || statuses.back().isProblem();
    }

    std::vector<ConnectionStatus> statuses;
    std::shared_ptr<AuditableRedis> client;
    std::shared_ptr<Config> connectedConfig;
    int connectedCalls = 0;
    std::vector<std::shared_ptr<PasswordPrompt>> prompts;
    std::function<void(PasswordPrompt&)> answerPrompt;
};

// Runs the Qt event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = vantor::test::patienceMs) {
    // Returns false when the time runs out, so callers have to check the result.
    return QTest::qWaitFor(condition, timeoutMs);
}

// Lets queued main-thread work run for a while.
inline void spin(int ms) { QTest::qWait(ms); }

// Runs the Qt event loop until the future has completed.
template <class T>
vantor::Result<T> awaitResult(const vantor::Future<T>& future, int timeoutMs = vantor::test::patienceMs) {
    // Shared with the callback because the future may complete after the timeout, when this
    // function has returned and a plain local variable would be gone.
    auto out = std::make_shared<std::optional<vantor::Result<T>>>();
    // The hop makes the callback run on the main thread, where the wait below reads the same
    // optional, so no lock is needed.
    future.hop(MainThreadExecutor::shared()).whenComplete([out](const vantor::Result<T>& r) {
        out->emplace(r);
    });
    waitUntil([out] { return out->has_value(); }, timeoutMs);
    // A timeout comes back as a failed result, which lets the test report it instead of hanging.
    if (!out->has_value())
        return vantor::Error(
            vantor::RuntimeError{vantor::RuntimeError::Kind::cancelled, "timed out in test"});
    return **out;
}

inline ConfigPtr makeConfig(const std::string& host, int port, SSLMode sslMode = SSLMode::disabled) {
    auto config =
        std::make_shared<Config>(Config::makeId(), QStringLiteral("Test server"),
                                 QString::fromStdString(host), port, QString(), true, QString(), sslMode);
    return config;
}

// Saves a PNG of the widget next to the test binary (screenshots/) and
// returns its path.
inline QString saveScreenshot(QWidget& widget, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // The path is returned whatever save() reports; the tests load the file again to see that it
    // was written.
    widget.grab().save(path);
    return path;
}

}  // namespace dravo::test
