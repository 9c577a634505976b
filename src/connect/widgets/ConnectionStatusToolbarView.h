#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "platform/NamedAssets.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace dravo {

class Config;
class ConnectionStatus;
class ConnectionStatusDisplay;

// The toolbar item of a connection window: a rounded box with the status
// line, a button with the connection's name (the connection switcher) and a
// small button on the right ("Reconnect", "SSH Logs" or "Redis"). What the
// buttons do is wired by the hosting toolbar.
class ConnectionStatusToolbarView : public QWidget {
    Q_OBJECT
  public:
    explicit ConnectionStatusToolbarView(QWidget* parent = nullptr);
    ~ConnectionStatusToolbarView() override;

    void setConfig(std::shared_ptr<Config> config);
    const std::shared_ptr<Config>& config() const;

    // The one way to show a new status; a fill colour wins over the
    // status's own background.
    void updateStatus(const ConnectionStatus& status, std::optional<NamedColor> fillColor = std::nullopt);
    const ConnectionStatus& status() const;
    const ConnectionStatusDisplay& display() const { return *display_; }

    QLabel* statusLabel() const { return statusLabel_; }
    QToolButton* connectionSwitchButton() const { return connectionSwitchButton_; }
    QPushButton* infoButton() const { return infoButton_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void setUpViews();
    void apply();

    std::unique_ptr<ConnectionStatusDisplay> display_;
    QLabel* statusLabel_;
    QToolButton* connectionSwitchButton_;
    QPushButton* infoButton_;
};

}  // namespace dravo
