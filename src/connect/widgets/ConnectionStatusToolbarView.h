#pragma once

#include <QColor>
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

    // The box's fill (over the window colour), and the colours of the status
    // text and of the connection's name on it, from the palette in force.
    QColor boxColor() const;
    QColor textColor() const;
    QColor secondaryTextColor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void setUpViews();
    void apply();
    void applyColors();

    std::unique_ptr<ConnectionStatusDisplay> display_;
    QLabel* statusLabel_;
    QToolButton* connectionSwitchButton_;
    QPushButton* infoButton_;
    QColor chevronColor_;
};

}  // namespace dravo
