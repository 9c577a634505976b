#pragma once

#include "model/Config.h"

#include <QMainWindow>

#include <set>

class QAction;
class QLineEdit;
class QToolBar;

namespace dravo {

class AlertPresenter;
class Keychain;
class PubSubViewController;

// A pub/sub window: a toolbar with the pattern field ("input") and the
// "subscribe" and "unsubscribe" items over a PubSubViewController. Kept
// alive by the process-wide set of open windows until it closes; closing
// releases its connection (QUIT), without PUNSUBSCRIBE.
class PubSubWindowController : public QMainWindow {
    Q_OBJECT
public:
    PubSubWindowController(AlertPresenter& alerts, Keychain& keychain, QWidget* parent = nullptr);
    ~PubSubWindowController() override;

    // The open windows.
    static const std::set<PubSubWindowController*>& pubSubWindowControllers();
    // Makes a window for the Config, shows it and starts connecting.
    static PubSubWindowController* open(const ConfigPtr& config, AlertPresenter& alerts, Keychain& keychain);

    void showForConfig(ConfigPtr config);

    const ConfigPtr& config() const { return config_; }
    PubSubViewController* viewController() const { return content_; }
    QToolBar* toolbar() const { return toolbar_; }
    QLineEdit* patternTextField() const { return patternTextField_; }
    QAction* subscribeItem() const { return subscribeItem_; }
    QAction* unsubscribeItem() const { return unsubscribeItem_; }

    // Enables the toolbar items from the view's flags.
    void validateToolbarItems();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PubSubViewController* content_;
    ConfigPtr config_;
    QToolBar* toolbar_;
    QLineEdit* patternTextField_;
    QAction* subscribeItem_;
    QAction* unsubscribeItem_;
};

} // namespace dravo
