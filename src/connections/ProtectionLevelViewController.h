#pragma once

#include <optional>

#include "connections/ModalSheet.h"
#include "connections/ProtectionLevelChoice.h"

class QLabel;
class QRadioButton;

namespace dravo {

class AlertPresenter;

// The sheet that picks a connection's protection level: "Default Mode" sends
// every command, "Alert Mode" asks before commands that could modify the
// server. Save is enabled only for a change; saving switches every open
// window of the connection at once.
class ProtectionLevelViewController : public ModalSheet {
    Q_OBJECT
  public:
    ProtectionLevelViewController(ConfigManager& configs, AlertPresenter& alerts, std::optional<QString> configId,
                                  QWidget* parent = nullptr);

    QRadioButton* defaultButton() const { return defaultButton_; }
    QRadioButton* alertButton() const { return alertButton_; }

    void showDefaultSelected();
    void showAlertSelected();

  protected:
    void save() override;

  private:
    ProtectionLevelChoice choice_;
    AlertPresenter& alerts_;
    QRadioButton* defaultButton_;
    QRadioButton* alertButton_;
};

}  // namespace dravo
