#pragma once

#include <QCoreApplication>
#include <QString>
#include <optional>

#include "connect/ConnectionStatus.h"
#include "model/Config.h"
#include "platform/NamedAssets.h"

namespace dravo {

// What the toolbar's status view shows for the statuses handed to it. Once a
// problem is on screen, later problems are ignored until a status that is no
// problem arrives.
class ConnectionStatusDisplay {
  public:
    ConnectionStatusDisplay() { updateInfoButton(); }

    void setConfig(ConfigPtr config) { config_ = std::move(config); }
    const ConfigPtr& config() const { return config_; }

    // False when the status was ignored (a problem after a problem).
    bool updateStatus(const ConnectionStatus& status, std::optional<NamedColor> fillColor = std::nullopt);

    const ConnectionStatus& status() const { return status_; }
    const QString& labelText() const { return labelText_; }
    const QString& switchTitle() const { return switchTitle_; }
    bool switchVisible() const { return switchVisible_; }
    const QString& infoTitle() const { return infoTitle_; }
    bool infoEnabled() const { return infoEnabled_; }
    // The box's fill; none means the neutral (quaternary label) colour.
    const std::optional<NamedColor>& fillColor() const { return fillColor_; }
    // The log text the "SSH Logs" button offers, when it is shown.
    std::optional<QString> sshLogs() const;

  private:
    void updateInfoButton();

    ConfigPtr config_;
    ConnectionStatus status_;
    QString labelText_ = QCoreApplication::translate("ConnectionStatus", "Connecting...");
    QString switchTitle_;
    bool switchVisible_ = false;
    QString infoTitle_;
    bool infoEnabled_ = true;
    std::optional<NamedColor> fillColor_;
};

}  // namespace dravo
