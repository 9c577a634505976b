#pragma once

#include "connections/WindowOpener.h"
#include "model/Alert.h"

namespace dravo {

// Until the key-browser window exists: a window titled with the connection's
// name that says where it would connect.
class StandInWindowOpener : public WindowOpener {
  public:
    QWidget* openConnectionWindow(const ConfigPtr& config, std::optional<qint64> database,
                                  std::optional<QByteArray> key) override;
};

// Until the connection form and the export sheet exist: a notice that they
// are not available yet.
class StandInConnectionSheets : public ConnectionSheets {
  public:
    explicit StandInConnectionSheets(AlertPresenter& alerts) : alerts_(alerts) {}
    void newServer(QWidget* presenter) override;
    void editConnection(const ConfigPtr& config, QWidget* presenter, std::function<void()> saved) override;
    void exportConnection(const ConfigPtr& config, QWidget* presenter) override;

  private:
    AlertPresenter& alerts_;
};

}  // namespace dravo
