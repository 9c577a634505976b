#pragma once

#include "model/Config.h"
#include "server/PubSubMessageModel.h"

#include <QElapsedTimer>
#include <QWidget>

#include <chrono>

#include <memory>
#include <set>
#include <string>

class QLabel;
class QPushButton;
class QSplitter;
class QTableView;

namespace vantor {
class Error;
class RedisConnection;
} // namespace vantor

namespace dravo {

class AlertPresenter;
class ConnectionStatus;
class FormatterSelector;
class Keychain;
class PasswordPrompt;
class RedisConnector;

// The content of a pub/sub window: its own connection, one pattern
// subscription made on that connection directly (not through the audited
// road), the messages newest first and the selected payload below.
//
// States: Idle (allowSubscribe), Requested (neither flag), Subscribed
// (allowUnsubscribe). Messages reach the main thread in batches, in order.
class PubSubViewController : public QWidget {
    Q_OBJECT
public:
    // The shortest time between two insertions of received messages.
    static constexpr std::chrono::milliseconds kDrainInterval{30};

    PubSubViewController(AlertPresenter& alerts, Keychain& keychain, QWidget* parent = nullptr);
    ~PubSubViewController() override;

    // Stores the Config, shows Idle, builds the window's connector and connects.
    void setConfig(ConfigPtr config);

    void requestSubscribe();
    void unsubscribe();
    void clearMessages();
    // Lets the window's connector go: its connection closes (QUIT, without
    // PUNSUBSCRIBE) and nothing of it goes on running. The window's closing.
    void releaseConnection();

    bool allowSubscribe() const { return allowSubscribe_; }
    bool allowUnsubscribe() const { return allowUnsubscribe_; }
    bool isConnected() const { return connected_; }
    const ConfigPtr& config() const { return config_; }
    RedisConnector* connector() const { return connector_.get(); }
    PubSubMessageModel* messages() const { return model_; }
    // The read-only value viewer of the selected message.
    FormatterSelector* formatterSelector() const { return viewer_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QLabel* messageCountLabel() const { return messageCountLabel_; }
    QPushButton* clearButton() const { return clearButton_; }
    QTableView* tableView() const { return tableView_; }
    QWidget* noticeBox() const { return noticeBox_; }
    QSplitter* splitView() const { return splitView_; }

    // What the connector reports (main thread).
    void redisConnected();
    void connectionStatusChanged(const ConnectionStatus& status);
    void presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt);

    void showIdle();
    void showSubscribed(const QString& pattern);
    void showSelectedMessage();
    void updateMessageCount();

signals:
    // The enabled state of the toolbar items may have changed.
    void toolbarStateChanged();

private:
    class DelegateBridge;

    void subscribe();
    void subscribeOn(std::shared_ptr<vantor::RedisConnection> connection, const QString& pattern);
    void setAllowSubscribe(bool allow);
    void setFlags(bool allowSubscribe, bool allowUnsubscribe);
    void drainInbox();
    void subscriptionEnded();
    void subscriptionFailed(const vantor::Error& error);
    void showRequestAlert(const vantor::Error& error);
    void setStatusText(const QString& text);

    AlertPresenter& alerts_;
    Keychain& keychain_;
    std::shared_ptr<DelegateBridge> bridge_;
    std::shared_ptr<PubSubInbox> inbox_;
    std::unique_ptr<RedisConnector> connector_;
    ConfigPtr config_;
    std::shared_ptr<vantor::RedisConnection> redis_;
    bool errorShown_ = false;
    bool allowSubscribe_ = true;
    bool allowUnsubscribe_ = false;
    bool connected_ = false;
    // A reconnect started because the subscription's connection had closed.
    bool reconnecting_ = false;
    // The latest connection asked of the connector; older answers are dropped.
    quint64 connectionRequest_ = 0;
    QElapsedTimer lastDrain_;
    bool drainTimerPending_ = false;
    // Texts of the alerts shown for the current subscription request.
    std::set<std::string> alertsOfRequest_;

    PubSubMessageModel* model_;
    FormatterSelector* viewer_;
    QTableView* tableView_;
    QWidget* noticeBox_;
    QSplitter* splitView_;
    QWidget* editorContainerView_;
    QWidget* formatterSelectorContainerView_;
    QLabel* statusLabel_;
    QLabel* messageCountLabel_;
    QPushButton* clearButton_;
};

} // namespace dravo
