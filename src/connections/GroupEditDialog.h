#pragma once

#include <QDialog>
#include <functional>
#include <optional>

class QLineEdit;

namespace dravo {

// The group name sheet: "Create" hands the typed name (as typed, possibly
// empty) to the callback; "Cancel" only closes.
class GroupEditDialog : public QDialog {
    Q_OBJECT
  public:
    GroupEditDialog(std::optional<QString> defaultName, std::function<void(const QString&)> callback,
                    QWidget* parent);

  private:
    QLineEdit* textField_;
    std::function<void(const QString&)> callback_;
};

}  // namespace dravo
