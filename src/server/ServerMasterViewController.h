#pragma once

#include "server/ServerInfoType.h"

#include <QWidget>

#include <functional>

class QListWidget;

namespace dravo {

// The section list on the left of the server-information window: seven
// rows, none selected at first.
class ServerMasterViewController : public QWidget {
    Q_OBJECT
public:
    explicit ServerMasterViewController(QWidget* parent = nullptr);

    QListWidget* tableView() const { return tableView_; }
    std::function<void(ServerInfoType)> onSelectionChange;

    // Rows 0 to 6 report their section; any other row does nothing.
    void selectSection(int row);

    QSize sizeHint() const override { return {170, 400}; }

private:
    QListWidget* tableView_;
};

} // namespace dravo
